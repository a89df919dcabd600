// The link service's readers on arbitrary client bytes: the input is what a desktop sends
// on one connection (application names, then each application's requests), served over an
// in-memory connection on a RAM-disk tree with a few card and resource files. The RAM disk
// is put back after every input, and '!' "RESET"/"FORMAT" are recorded, not run. The
// flags are not mapped, so a fault the device would shut down for cannot end the run; the
// sanitizers judge reads and writes, and every reply is drained.
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "applcatn/cpnl.h"
#include "applcatn/link.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/e_server.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

void no_shutdown() {}
void no_sleep(int) {}

void put(const std::string &root, const std::string &device_path, const std::string &bytes)
{
    for (size_t i = 1; i < device_path.size(); i++)
        if (device_path[i] == '/')
            ::mkdir((root + device_path.substr(0, i)).c_str(), 0755);
    FILE *f = fopen((root + device_path).c_str(), "wb");
    if (!f)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

struct Fixture {
    std::string root;
    std::vector<uint8_t> image;

    Fixture()
    {
        root = vesk::testing::make_ramdisk_tree("vesk-linkfuzz", 1 << 20);
        if (root.empty() || rdsk_map("/dev/ramdisk") != RDSK_MAP_OK || rdsk_mount(0, nullptr) != 1)
            abort();
        // The log goes to the LogBook; the flags stay unmapped.
        e_sv_logbook_attach(rdsk_logbook());
        put(root, "/hd/Vesk/wud00000.wuc", std::string(300, 'w'));
        put(root, "/hd/Vesk/wud00001.wuc", std::string(70, 'x'));
        put(root, "/usr/setup/databases/CATE/engine/list.txt", "engine");
        put(root, "/tmp/wud00000.wuc", "extract");
        put(root, "/Vesk/.keep", "");
        strcpy(Sys_SlotArray[0].name, "MPB");
        strcpy(Sys_SlotArray[1].name, "HLB1");
        // Boards of several kinds without board objects (their support is not started):
        // the board letters get past their kind checks and meet the missing boards.
        Sys_SlotArray[0].kind = 255;
        Sys_SlotArray[1].kind = 2;
        const struct {
            const char *name;
            uint32_t kind;
        } more[] = {{"Brg_3", 23}, {"DIO_5", 22}, {"UDB_6", 24}, {"HLSS_7", 19}, {"IsoTC_8", 17}, {"VBus_9", 3}, {"CatP_10", 18}};
        for (size_t i = 0; i < sizeof more / sizeof more[0]; i++) {
            snprintf(Sys_SlotArray[2 + i].name, sizeof Sys_SlotArray[2 + i].name, "%s", more[i].name);
            Sys_SlotArray[2 + i].kind = more[i].kind;
        }
        cpnl_set_shutdown(no_shutdown);
        e_sv_set_sleep(no_sleep);
        image.assign(rdsk_base(), rdsk_base() + rdsk_device_size());
    }
    ~Fixture() { vesk::testing::remove_tree(root); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    LinkConnection c{};
    int peer = -1;
    if (link_pair(&c, &peer) != 0)
        abort();
    std::thread writer([&] {
        size_t done = 0;
        while (done < size) {
            const ssize_t w = send(peer, data + done, size - done, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        shutdown(peer, SHUT_WR);
    });
    std::thread drain([&] {
        char buf[65536];
        while (recv(peer, buf, sizeof buf, 0) > 0) {
        }
    });
    link_serve_client(&c);
    link_close(&c);
    writer.join();
    drain.join();
    close(peer);
    memcpy(rdsk_base(), fixture.image.data(), fixture.image.size());
    return 0;
}

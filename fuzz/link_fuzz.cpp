// The link service's readers on arbitrary client bytes: the input is what a desktop sends
// on one connection (application names, then each application's requests), served over an
// in-memory connection on a RAM-disk tree with a few card and resource files. The RAM disk
// is put back after every input, and '!' "RESET"/"FORMAT" are recorded, not run. The
// flags are not mapped, so a fault the device would shut down for cannot end the run; the
// sanitizers judge reads and writes, and every reply is drained.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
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

// The desktop's end of each connection: one thread for the whole run, which sends an
// input, shuts its sending side and drains every reply until the service closes. Two
// threads made for every input cost more than the input itself under the sanitizers.
class Peer {
public:
    Peer() : thread_([this] { loop(); }) { thread_.detach(); }

    // Hands the input over; its end of the connection is the thread's until done().
    void start(int fd, const uint8_t *data, size_t size)
    {
        std::lock_guard lk(mu_);
        fd_ = fd;
        data_ = data;
        size_ = size;
        busy_ = true;
        cv_.notify_all();
    }
    void done()
    {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return !busy_; });
    }

private:
    void loop()
    {
        for (;;) {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [this] { return busy_; });
            const int fd = fd_;
            const uint8_t *data = data_;
            const size_t size = size_;
            lk.unlock();
            serve(fd, data, size);
            lk.lock();
            busy_ = false;
            cv_.notify_all();
        }
    }
    // Writes while the service reads and reads while it writes, so that neither side
    // waits on a full buffer; ends when the service has closed its end.
    static void serve(int fd, const uint8_t *data, size_t size)
    {
        size_t done = 0;
        bool sending = true;
        if (size == 0) {
            shutdown(fd, SHUT_WR);
            sending = false;
        }
        char buf[65536];
        for (;;) {
            struct pollfd p = {fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
            if (poll(&p, 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR))
                    return;
            }
            if (sending && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t w = send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0)
                    done += static_cast<size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || done == size) {
                    shutdown(fd, SHUT_WR);
                    sending = false;
                }
            }
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    int fd_ = -1;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    bool busy_ = false;
    std::thread thread_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    static Peer *desktop = new Peer; // never destroyed: its thread runs until the process ends
    LinkConnection c{};
    int peer = -1;
    if (link_pair(&c, &peer) != 0)
        abort();
    desktop->start(peer, data, size);
    link_serve_client(&c);
    link_close(&c);
    desktop->done();
    close(peer);
    memcpy(rdsk_base(), fixture.image.data(), fixture.image.size());
    return 0;
}

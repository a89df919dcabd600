/*
 * Serves the 'q' resource listing and the 'U' file stream from the device model's file map,
 * recording every request. 'q' picks one of five fixed folders by number and lists the matching
 * files as names, then sizes. 'U' sends consecutive slices of one file as the desktop asks for
 * lengths, until a zero length ends the stream. Requests are recorded before they are validated,
 * so refused ones still appear in requests().
 */
#include "databases.h"

#include "wireread.h"

namespace vesk::testing {

namespace {

// Indexed by folder number minus one, so 1 is VBus and 5 is GPS.
constexpr const char *kFolders[] = {"/usr/setup/databases/VBus", "/usr/setup/databases/CATP",
                                    "/usr/setup/databases/CATE", "/usr/setup/databases/MPBSer",
                                    "/usr/setup/databases/GPS"};

// One folder below the top and a ".txt" name, as the device lists them.
bool listed(const std::string &top, const std::string &path) {
    // For example, top/iface/a.txt is listed, while top/a.txt, top//a.txt and top/x/y/a.txt are
    // not.
    if (path.size() <= top.size() + 1 || path.compare(0, top.size(), top) != 0 || path[top.size()] != '/')
        return false;
    const std::string rest = path.substr(top.size() + 1);
    const size_t slash = rest.find('/');
    return slash != std::string::npos && slash > 0 && rest.find('/', slash + 1) == std::string::npos &&
           rest.find(".txt", slash) != std::string::npos;
}

} // namespace

std::string DataBaseFiles::path(int folder, const std::string &iface, const std::string &name) {
    // folder must be 1-5, because it indexes kFolders directly.
    return std::string(kFolders[folder - 1]) + "/" + iface + "/" + name + ".txt";
}

std::vector<std::string> DataBaseFiles::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void DataBaseFiles::record(const std::string &request) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(request);
}

bool DataBaseFiles::serveOwn(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) {
    if (letter == 'U')
        return stream(io, request, reply);
    int folder = 0;
    if (!wire::readByte(io, &folder))
        return false;
    const bool known = folder >= 1 && folder <= 5;
    *request = "q " + std::to_string(folder) + (known ? "" : " refused");
    record(*request);
    if (!known)
        return false;
    std::string names, sizes;
    for (const auto &f : model_.files()) {
        if (!listed(kFolders[folder - 1], f.first))
            continue;
        names += FakeDevice::cstr(f.first);
        sizes += FakeDevice::u32(static_cast<uint32_t>(f.second.size()));
    }
    *reply = names + FakeDevice::cstr("") + sizes;
    return true;
}

bool DataBaseFiles::stream(FakeDevice::Io &io, std::string *request, std::string *reply) {
    uint32_t offset = 0, piece = 0;
    std::string path;
    if (!wire::readU32(io, &offset) || !wire::readU32(io, &piece) || !wire::readText(io, &path, 128))
        return false;
    const auto files = model_.files();
    const auto it = files.find(path);
    *request = "U " + path + (it == files.end() || piece == 0 ? " refused" : "");
    record(*request);
    if (it == files.end() || piece == 0)
        return false;
    const std::string &content = it->second;
    size_t at = offset;
    // The leading 0 byte accepts the stream before any length is read.
    io.write(FakeDevice::u8(0));
    for (;;) {
        std::string triple;
        if (!io.read(12, &triple))
            return false;
        // Each length arrives as 12 bytes holding it three times, and only the first copy is used.
        const uint32_t length = wire::le32(triple, 0);
        if (length == 0)
            break;
        // Past the file's end the device has nothing to read and stops answering.
        if (at + length > content.size())
            return false;
        io.write(content.substr(at, length));
        // Each slice continues where the last one ended, starting at offset. For example, offset 0
        // with lengths 100 and 50 sends bytes 0-99 and then 100-149.
        at += length;
    }
    *reply = FakeDevice::u8(0);
    return true;
}

} // namespace vesk::testing

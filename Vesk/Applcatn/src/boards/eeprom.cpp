// Board EEPROMs through their device files.
#include "applcatn/eeprom.h"

#include "vesk/bdev.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// The address packs the device number in bits 13 to 15 and the offset in the low 13 bits, so
// address 0x4010 reaches device 2 at offset 0x10.
long device_of(unsigned long address) { return static_cast<long>((address >> 13) & 7); }
off_t offset_of(unsigned long address) { return static_cast<off_t>(address & 0x1FFF); }

// Writes the bytes at the address's offset; true when all went.
bool write_at(unsigned long address, unsigned long count, const void *bytes)
{
    // Each write opens, seeks, writes and closes the device on its own, so no descriptor is kept
    // between calls.
    int fd = eeprom_open(address, O_WRONLY);
    if (fd < 0)
        return false;
    e_dev_seek(fd, offset_of(address), SEEK_SET);
    ssize_t n = e_dev_write(fd, bytes, count);
    e_dev_close(fd);
    // A negative return and a short write both count as failure, so a write that stops partway
    // returns false.
    return n >= 0 && static_cast<unsigned long>(n) == count;
}

} // namespace

extern "C" int eeprom_open(unsigned long address, int flags)
{
    char path[40];
    // The device number is 0 to 7 by the mask in device_of, which keeps the path short within 40
    // bytes.
    snprintf(path, sizeof path, "/dev/vesk/eeprom/%ld", device_of(address));
    return e_dev_open(path, flags);
}

extern "C" int eeprom_probe(unsigned long address)
{
    // A probe only tells whether the device file opens; nothing is read.
    int fd = eeprom_open(address, O_RDONLY);
    if (fd < 0)
        return 0;
    e_dev_close(fd);
    return 1;
}

extern "C" int eeprom_read(unsigned long address, unsigned long count, void *buffer)
{
    int fd = eeprom_open(address, O_RDONLY);
    if (fd < 0)
        return 0;
    e_dev_seek(fd, offset_of(address), SEEK_SET);
    ssize_t n = e_dev_read(fd, buffer, count);
    e_dev_close(fd);
    return n >= 0 && static_cast<unsigned long>(n) == count;
}

extern "C" int eeprom_write(unsigned long address, unsigned long count, const void *bytes)
{
    return write_at(address, count, bytes);
}

extern "C" int eeprom_erase(unsigned long address, unsigned long count)
{
    // A count beyond one device cannot all be written anyway; the short write says so.
    std::vector<unsigned char> ff(count > E_EEPROM_SIZE ? E_EEPROM_SIZE : count, 0xFF);
    if (count > E_EEPROM_SIZE)
        return 0;
    // An erase writes 0xFF bytes through the same path as eeprom_write, starting at the address's
    // offset.
    return write_at(address, count, ff.data());
}

extern "C" int eeprom_set_params(unsigned long address)
{
    int fd = eeprom_open(address, O_RDWR);
    if (fd < 0)
        return 0;
    // This is the same two-word block layout that eeprom_get_params reads back into first and
    // second.
    uint16_t block[2] = {0, 8};
    int r = e_dev_ioctl(fd, E_EEPROM_SET_PARAMS, block);
    e_dev_close(fd);
    return r == 0;
}

extern "C" int eeprom_get_params(unsigned long address, uint16_t *first, uint16_t *second)
{
    int fd = eeprom_open(address, O_RDWR);
    if (fd < 0)
        return 0;
    uint16_t block[2] = {0, 0};
    int r = e_dev_ioctl(fd, E_EEPROM_GET_PARAMS, block);
    e_dev_close(fd);
    // On a failed ioctl, first and second are left as they were.
    if (r != 0)
        return 0;
    *first = block[0];
    *second = block[1];
    return 1;
}

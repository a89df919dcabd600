// Board EEPROM access: bits 13 to 15 of an address choose the device "/dev/vesk/eeprom/N",
// bits 0 to 12 the byte in it. Every call opens the device, does one thing and closes it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int eeprom_open(unsigned long address, int flags);
int eeprom_probe(unsigned long address);
int eeprom_read(unsigned long address, unsigned long count, void *buffer);
int eeprom_write(unsigned long address, unsigned long count, const void *bytes);
int eeprom_erase(unsigned long address, unsigned long count);
int eeprom_set_params(unsigned long address);
int eeprom_get_params(unsigned long address, uint16_t *first, uint16_t *second);

#ifdef __cplusplus
}
#endif

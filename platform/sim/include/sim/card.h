// The simulated PC card: the host directory that stands for the card ("/hd" under the
// device root) with a size of its own, as a real card has, in place of the host file
// system it lies on (hundreds of gigabytes, which the device's 32-bit card figures cannot
// hold). simrack writes the size its rack file states into the size file; without one the
// card holds 512 MiB. What the card's files take counts as used, so the free space falls
// as a run stores data.
#pragma once

#include <stdint.h>

#include <string>

constexpr uint64_t kSimCardDefaultBytes = 512ull << 20;
// The size file's device path and the card's.
constexpr const char *kSimCardSizeFile = "/dev/vesk/card.size";
constexpr const char *kSimCardRoot = "/hd";

// Writes the card's size in bytes (decimal) into the size file; false when it cannot.
bool sim_card_set_size(const std::string &size_file, uint64_t bytes);
// True when the descriptor is open on the card directory or anything beneath it.
bool sim_card_holds(const std::string &card_root, int fd);
// The card's size (the size file's, else the default) and the bytes its regular files
// take, each rounded up to 512-byte blocks; used can exceed total.
void sim_card_space(const std::string &card_root, const std::string &size_file, uint64_t *total, uint64_t *used);
// A card size as a rack file states it: decimal bytes, or with a K, M or G suffix (powers
// of 1024). False for anything else and for 0.
bool sim_card_parse_size(const std::string &text, uint64_t *bytes);

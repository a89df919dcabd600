// PC card storage: the settings record "\pcmcia\config" in the RAM disk and the card
// copy of the data set.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCMCIA_CONFIG_NAME "\\pcmcia\\config"

// Byte offsets of the fields of PcmciaConfig (u32 little-endian words).
enum {
    PCMCIA_STORAGE_ON = 0,
    PCMCIA_MAGIC = 4,
    PCMCIA_FILE_COUNT = 28,
    PCMCIA_SEQUENCE = 32,
    PCMCIA_WORD36 = 36,
    PCMCIA_BYTE_TOTAL = 40,
    PCMCIA_WORD44 = 44,
    PCMCIA_RUN_DATA_CLOSED = 48,
    PCMCIA_COPY_REMOVABLE = 52,
    PCMCIA_COPY_DAMAGED = 56,
    PCMCIA_LAST_CHECKED_RUN = 60,
    PCMCIA_END_RUN_ERRORS = 64,
    PCMCIA_REMOTE_STORAGE = 72,
    PCMCIA_CONFIG_MIN_SIZE = 76
};

// Component files: "wud%05lu.wuc" in this directory (a device path).
#define PCMCIA_CARD_DIR "/hd/Vesk/"

// The card's magic file (a device path): a text that names the card a data set was
// started on.
#define PCMCIA_MAGIC_FILE "/hd/magic"
// Component file number of the card speed test.
#define PCMCIA_TEST_FILE_NUMBER 99999u
// Component file counts above this cannot come from a data set: the copy is damaged.
#define PCMCIA_MAX_FILE_COUNT 99999u

// The data of "\pcmcia\config" when it is there and long enough, else null.
uint8_t *pcm_config_data(void);
// 1 when PC card storage is on.
int pcm_storage_enabled(void);

// 1 when the card's magic file starts with the magic text of the settings; else 0 and,
// with report set, ERR_PCMAccess and "Trace #3 : STAT_ERR_PCMAccessError".
int pcm_check_magic(int report);
// Writes a new magic text (the UTC time) into the card's magic file and the settings.
// 1, or 0 when the file could not be written (nothing reported).
int pcm_write_magic(uint8_t *config);
// The card side of a run start (PC card storage on, runs only): checks the card, opens
// component file 0 and marks the run data open. 1; 0 when the start must be refused
// (reported, the run request's run word cleared).
int pcm_prepare_run_start(void);
// With remote RAM disk storage: moves the part of the RAM image that reached the card
// at the previous check out of the RAM disk (run start).
void pcm_trim_ram_image(void);
// At boot, before anything reads the data set: finishes from the card a trim of the RAM
// image that a power failure cut short (or leaves it undone when nothing had moved yet),
// and writes again a trim check record that one cut short. 1 when no trim stands
// unfinished; 0 when it cannot be finished without this test's card copy (reported): the
// image stays as the failure left it, and no copy or run is made from it until the card
// lets the trim finish.
int pcm_finish_trim(void);
// 1 while such a trim stands unfinished: the image behind the head is half moved, and
// nothing may be added to it, copied from it or read from it. Each call first tries the
// finish again, quietly (this test's card may be back).
int pcm_trim_pending(void);
// 1 when length bytes of the RAM disk at offset can be read or written as they are:
// always, except bytes of the data set's image behind the head while a trim stands
// unfinished (read, they are half moved; written, the finish overwrites them from the card).
// It never tries the finish, which shrinks the data set: a request calls pcm_trim_pending
// first and checks its range against the size as it is after it.
int pcm_ramdisk_usable(uint32_t offset, uint32_t length);

// Brings the card copy of the current data set up to date (work: an array of component
// file count - 1 words, or null). Sets the card copy removable flag only when it worked.
void Test_make_pcm_removable(uint32_t *work);
// Writes length bytes of the RAM image at offset over the same range of the card copy.
// 1 when they reached the card (or PC card storage is off), else 0 (reported).
int pcm_write_range(uint32_t offset, uint32_t length);
// The end-of-run work: brings a card copy that a run left stale up to date.
void Test_endrun(void);
// Counts the run as one that ended abnormally, once: the keyword "DF_EndRunError_<count>"
// with "<run> : Err_PCM_FilesOnDisk", the end-of-run error count and the last checked run.
// The count follows the highest such keyword the data set holds. 1 when the run is counted
// (now or before); 0 when it could not be (reported: the card copy does not open or takes
// no more bytes, the data set cannot grow or its keywords cannot be read): the caller then
// leaves undone whatever stands for the count, for a later check to count the run.
int pcm_count_abnormal_run(uint16_t run);
// 1 when the run is counted as one that ended abnormally already.
int pcm_run_counted(uint16_t run);
// Empties the test storage (card data files, the data set) and opens the Yub output
// again. 1, or 0 when the data set could not be deleted.
int Test_reinitialize(void);
// The boot's card check: a card without data files and a data set waiting for it make
// the test storage start anew.
void boot_check_card(void);

// ---- the card speed test, one block per timer tick ----
enum { PCM_TEST_WRITE = 1, PCM_TEST_READ = 2, PCM_TEST_VERIFY = 3 };
// Error codes of the test besides the system error numbers of a failed write or read.
#define PCM_TEST_ERR_CREATE 10000001u
#define PCM_TEST_ERR_OPEN 10000002u
typedef struct PcmTestResults {
    uint16_t started;
    uint32_t error;
    uint32_t blocks_done;
    uint32_t ticks;
    uint32_t verify_errors;
} PcmTestResults;
// Sets a test up (status bit 0x2000); the timer tick runs it.
void pcm_test_setup(int mode, uint32_t block_kb, uint32_t blocks, uint32_t pattern);
// One step (the timer tick while status bit 0x2000 is set).
void pcm_test_step(void);
void pcm_test_results(PcmTestResults *out);
// Asks the test to stop at its next step.
void pcm_test_request_stop(void);
// Ends the test: status bit 0x2000 cleared, the file closed.
void pcm_test_end(void);

#ifdef __cplusplus
}
#endif

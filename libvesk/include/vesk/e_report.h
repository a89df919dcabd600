// Reporting an error with its location: every function of the device half that meets
// a fault it cannot handle says where (its source name and line) and which error bit it
// raises, through this one call.
//
// The support library cannot know the application's flag words or its log, so the
// application installs the reporter when it starts (its LogBook error word and log);
// until then a report is written to standard error, so that nothing is lost silently.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*e_ErrorReporter)(unsigned long line, const char *source, uint32_t flag);

// Installs the reporter; null puts back the standard-error one. Returns the one replaced.
e_ErrorReporter e_set_error_reporter(e_ErrorReporter reporter);

// Reports the error bit flag raised at line of source.
void e_report(unsigned long line, const char *source, uint32_t flag);

#ifdef __cplusplus
}
#endif

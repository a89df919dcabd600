// Item IDs, channel lists, setup file names, data type names and the small text and
// number helpers shared by the desktop libraries.
#pragma once

#include <stdint.h>

#include "qem_export.h"

// An item ID holds 1 to 12 characters; stored in 13 bytes with its NUL.
#define QEM_ID_MAXLEN 12
#define QEM_ID_SIZE 13

// 1 when the ID follows the rules; else 0, and with show set one message.
QEM_CAPI int ValidIDName(const char *id, int show);
QEM_CAPI int ValidQEMFileName(const char *fileName);
QEM_CAPI int ValidString(const char *text, int flag);

// Parses a list of IDs separated by blanks, ',' or ';' (the separators of the
// caller's text are turned into blanks). 1 with *count IDs of 13 bytes each in a new
// array; 0 after one or two messages with nothing handed out.
QEM_CAPI int MakeChanList(int capacity, char *text, int *count, char ***ids);
QEM_CAPI void DeleteChanList(int *count, char **ids);
// Joins the IDs with single blanks; 0 with a message when the next ID would not fit.
QEM_CAPI int MakeChanStr(int size, char *dest, int count, char **ids);
QEM_CAPI int IncrIDSuffix(char *id);
QEM_CAPI void XlatV1p0ConnID(char *connId);

QEM_CAPI char *GetDataTypeString(char *dest, int code, int shortName);
QEM_CAPI int GetDataTypeSize(int code);
QEM_CAPI const char *GetVirtHardNameStr(int kind);
QEM_CAPI const char *GetGenTCHardNameStr(int kind);

QEM_CAPI char *SkipLeadingSpaces(char *text);
QEM_CAPI char *ConvertToLower(char *text);
QEM_CAPI void SprintCommaDWord(uint32_t value, char *dest);
// The same for a 64-bit count (dest holds at least 27 characters).
QEM_CAPI void SprintCommaQWord(uint64_t value, char *dest);
QEM_CAPI void MakeResStrArray(char *text, char **array);
QEM_CAPI int32_t ChkIntMultiple(double first, double second);
// Tolerance relative to the first value's magnitude, bounds included.
QEM_CAPI int FloatsEqual(const float *first, const float *second, float tolerance);
QEM_CAPI int DoublesEqual(const double *first, const double *second, double tolerance);
QEM_CAPI void TickWait(uint32_t milliseconds);
QEM_CAPI double _ttof(const char *text);
QEM_CAPI char *pcStrToKIVstr(char *dest, const char *source);

// The Windows type names the desktop libraries are written against, as the Linux
// build defines them. Only the names the libraries use are here; values that the
// Linux build gives its own meaning (file attributes) say so beside them.
// Handles and window values are pointer-sized: on a 64-bit host nothing that holds
// an address may shrink to 32 bits. The window layer's own names build on this
// header; it stays free of anything of the window layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef char TCHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef char *LPTSTR;
typedef const char *LPCTSTR;
typedef void *LPVOID;
typedef void *HANDLE;
typedef void *HINSTANCE;
typedef void *HMODULE;
typedef void *HWND;
typedef intptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

// An entry point found by name; cast it to the operation's own prototype before calling.
typedef void (*FARPROC)(void);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// The Linux shim reports a directory as 2 and an entry it cannot examine as 1;
// the libraries test these names, so they carry the shim's values here.
#define FILE_ATTRIBUTE_DIRECTORY 2u
#define INVALID_FILE_ATTRIBUTES 1u

#define ERROR_NO_MORE_FILES 2u

// DllMain reasons.
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

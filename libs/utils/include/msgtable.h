// The message table of the Linux build and the user notification hooks.
// Texts are named by "TEXT_" keys; the host loads their texts from its message file
// and installs the handlers that show messages, wait cursors and progress displays.
#pragma once

#include "qem_export.h"
#include "qemwin.h"

// Notification type: icon << 8 | button set.
enum {
    QEM_ICON_NONE = 0,
    QEM_ICON_ERROR = 1,
    QEM_ICON_WARNING = 2,
    QEM_ICON_INFORMATION = 3,
    QEM_ICON_QUESTION = 4,
};
enum {
    QEM_BUTTONS_OK = 1,
    QEM_BUTTONS_YESNO = 2,
    QEM_BUTTONS_OKCANCEL = 3,
    QEM_BUTTONS_YESNOCANCEL = 4,
};
#define QEM_NOTIFY_TYPE(icon, buttons) ((UINT)(((icon) << 8) | (buttons)))

// Notification results.
enum {
    QEM_ANSWER_YES = 0,
    QEM_ANSWER_OK = 1,
    QEM_ANSWER_CANCEL = 2,
    QEM_ANSWER_NO = 3,
};

// Owner value the utility library passes where the Windows build passes the active window.
#define QEM_OWNER_DEFAULT ((HWND)(intptr_t)1)

QEM_CAPI BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

// Reads a message file (lines of a key, white space and a quoted text) into the table;
// adds to and replaces entries. Returns 1 when the file was read, 0 when it could not
// be opened.
QEM_CAPI int TAPI_Unix_LoadStringTable(const char *path);
// The text of the key, or the key itself when the table has none. The text stays
// valid until its entry is replaced.
QEM_CAPI const char *_get_string_entry(const char *key);
// Whether texts come with their key marked in front ("<[[KEY]]>text", 1, the start) or
// as the Windows build holds them (0): a windowed program shows its texts to a person.
// Both forms of every entry stay valid; returns the setting before.
QEM_CAPI int TAPI_Unix_ShowMessageKeys(int show);

typedef int (*UserNotifyProc)(HWND owner, const char *text, const char *caption, UINT type);
typedef int (*KIVWaitProc)(void);
typedef int (*HandleTextProc)(void **handle, const char *text);
typedef int (*HandleProc)(void *handle);
typedef int (*HandleValueProc)(void *handle, int value);
typedef int (*HandleMessageProc)(void *handle, const char *text);
typedef int (*WaitProgressCreateProc)(void **handle, int seconds, const char *text, int flag);
typedef int (*FTPProgressCreateProc)(void **handle, long bytes, const char *title, const char *source,
                                     const char *destination);

QEM_CAPI int UserNotify(HWND owner, const char *text, const char *caption, UINT type);
QEM_CAPI int SetUserNotifyProc(UserNotifyProc handler);
// The handler in place until the host sets one: the console message box.
QEM_CAPI int defaultUserNotifyCallback(HWND owner, const char *text, const char *caption, UINT type);
// A notification that a command-line batch keeps from the screen (information, warnings
// and errors nobody is there to read): handed to its own handler so that the batch's
// caller still learns it. The default prints "batch: <text>" on standard output, as the
// desktop program prints its batch's progress; a host records it as not shown. The
// caller goes on as batch mode has it: the handler's result is no answer.
QEM_CAPI int UserNotifyKept(HWND owner, const char *text, const char *caption, UINT type);
QEM_CAPI int SetUserNotifyKeptProc(UserNotifyProc handler);
QEM_CAPI int defaultUserNotifyKeptCallback(HWND owner, const char *text, const char *caption, UINT type);

QEM_CAPI int InitKIVWait(void);
QEM_CAPI int ExitKIVWait(void);
QEM_CAPI int InitKIVWaitMsg(void **handle, const char *text);
QEM_CAPI int ExitKIVWaitMsg(void *handle);
QEM_CAPI int CreateBasicProgress(void **handle, const char *title);
QEM_CAPI int UpdateBasicProgress(void *handle, int percent);
QEM_CAPI int DestroyBasicProgress(void *handle);
QEM_CAPI int CreateWaitForExit(void **handle, const char *text);
QEM_CAPI int UpdateWaitForExit(void *handle, int percent);
QEM_CAPI int DestroyWaitForExit(void *handle);
QEM_CAPI int CreateWaitProgress(void **handle, int seconds, const char *text, int flag);
QEM_CAPI int UpdateWaitProgress(void *handle, int secondsLeft);
QEM_CAPI int DestroyWaitProgress(void *handle);
QEM_CAPI int CreateFTPProgress(void **handle, long bytes, const char *title, const char *source,
                               const char *destination);
QEM_CAPI int UpdateFTPProgress(void *handle, int percent);
QEM_CAPI int DestroyFTPProgress(void *handle);
QEM_CAPI int CreatePCMIOProgress(void **handle, const char *title);
QEM_CAPI int UpdatePCMIOProgress(void *handle, int percent);
QEM_CAPI int AuxInfoPCMIOProgress(void *handle, const char *text);
QEM_CAPI int AuxInfo2PCMIOProgress(void *handle, const char *text);
QEM_CAPI int DestroyPCMIOProgress(void *handle);

QEM_CAPI int SetInitKIVWaitProc(KIVWaitProc handler);
QEM_CAPI int SetExitKIVWaitProc(KIVWaitProc handler);
QEM_CAPI int SetInitKIVWaitMsgProc(HandleTextProc handler);
QEM_CAPI int SetExitKIVWaitMsgProc(HandleProc handler);
QEM_CAPI int SetCreateBasicProgressProc(HandleTextProc handler);
QEM_CAPI int SetUpdateBasicProgressProc(HandleValueProc handler);
QEM_CAPI int SetDestroyBasicProgressProc(HandleProc handler);
QEM_CAPI int SetCreateWaitForExitProc(HandleTextProc handler);
QEM_CAPI int SetUpdateWaitForExitProc(HandleValueProc handler);
QEM_CAPI int SetDestroyWaitForExitProc(HandleProc handler);
QEM_CAPI int SetCreateWaitProgressProc(WaitProgressCreateProc handler);
QEM_CAPI int SetUpdateWaitProgressProc(HandleValueProc handler);
QEM_CAPI int SetDestroyWaitProgressProc(HandleProc handler);
QEM_CAPI int SetCreateFTPProgressProc(FTPProgressCreateProc handler);
QEM_CAPI int SetUpdateFTPProgressProc(HandleValueProc handler);
QEM_CAPI int SetDestroyFTPProgressProc(HandleProc handler);
QEM_CAPI int SetCreatePCMIOProgressProc(HandleTextProc handler);
QEM_CAPI int SetUpdatePCMIOProgressProc(HandleValueProc handler);
QEM_CAPI int SetAuxInfoPCMIOProgressProc(HandleMessageProc handler);
QEM_CAPI int SetAuxInfo2PCMIOProgressProc(HandleMessageProc handler);
QEM_CAPI int SetDestroyPCMIOProgressProc(HandleProc handler);

// The hook variables, exported so that a host may also read what is installed.
QEM_CAPI UserNotifyProc UserNotifyCallback;
QEM_CAPI UserNotifyProc UserNotifyKeptCallback;
QEM_CAPI KIVWaitProc InitKIVWaitCallback;
QEM_CAPI KIVWaitProc ExitKIVWaitCallback;
QEM_CAPI HandleTextProc InitKIVWaitMsgCallback;
QEM_CAPI HandleProc ExitKIVWaitMsgCallback;
QEM_CAPI HandleTextProc CreateBasicProgressCallback;
QEM_CAPI HandleValueProc UpdateBasicProgressCallback;
QEM_CAPI HandleProc DestroyBasicProgressCallback;
QEM_CAPI HandleTextProc CreateWaitForExitCallback;
QEM_CAPI HandleValueProc UpdateWaitForExitCallback;
QEM_CAPI HandleProc DestroyWaitForExitCallback;
QEM_CAPI WaitProgressCreateProc CreateWaitProgressCallback;
QEM_CAPI HandleValueProc UpdateWaitProgressCallback;
QEM_CAPI HandleProc DestroyWaitProgressCallback;
QEM_CAPI FTPProgressCreateProc CreateFTPProgressCallback;
QEM_CAPI HandleValueProc UpdateFTPProgressCallback;
QEM_CAPI HandleProc DestroyFTPProgressCallback;
QEM_CAPI HandleTextProc CreatePCMIOProgressCallback;
QEM_CAPI HandleValueProc UpdatePCMIOProgressCallback;
QEM_CAPI HandleMessageProc AuxInfoPCMIOProgressCallback;
QEM_CAPI HandleMessageProc AuxInfo2PCMIOProgressCallback;
QEM_CAPI HandleProc DestroyPCMIOProgressCallback;

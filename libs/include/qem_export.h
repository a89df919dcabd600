// The one export macro of the desktop libraries. Every desktop library is built with
// hidden visibility; only what carries one of these marks is seen by the host and by
// the other libraries (on Linux they resolve each other's functions at load time).
#pragma once

#define QEM_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define QEM_CAPI extern "C" QEM_API
#else
#define QEM_CAPI QEM_API
#endif

// A minimal HTTP/1.0 client: one GET request, and the connection handed back
// positioned at the start of the response body (as a descriptor or a stream),
// with the response's status code. Used for data sources and sinks named by
// "http://" URLs. All calls block on the calling thread.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Hook called before the first use; nothing to set up.
void http_client_init(void);

// A TCP socket connected to host:port (system host lookup), or -1.
int http_connect(const char *host, int port);
// A read/write stream ("r+") on fd, or null (the connection is then shut down).
FILE *http_stream(int fd);
FILE *http_open_stream(const char *host, int port);

// Bytes read until len is reached, the stream ends or an error other than
// an interruption occurs. (Writing: e_write_full of vesk/e_file.h.)
size_t http_read_full(int fd, void *buf, size_t len);

// One line (line feed included, zero-terminated, at most size - 1 bytes):
// its length, 0 at the end of the stream, -1 for a size of 0 or less.
int http_read_line(int fd, char *buf, int size);

// The status code after reading the status line and every header line, or -1.
int http_read_status(int fd);
// The same on a stream; on failure the stream is closed and -1 returned.
int http_read_status_stream(FILE *f);

// Sends "GET <path> HTTP/1.0" and reads the response head. Returns the
// descriptor positioned at the body (any status code counts), or -1. *status
// (when given) receives the status read, -1 included; it is untouched when
// the request could not be sent. A path holding control bytes or blanks is
// refused (-1) as it would change the request.
int http_get(const char *host, int port, const char *path, int *status);
FILE *http_get_stream(const char *host, int port, const char *path, int *status);

// "http://host[:port][/path]": http_get on its parts (e_url_split of vesk/e_url.h, with
// host names of up to 255 characters), or -1.
int http_open_url(const char *url, int *status);
FILE *http_fopen_url(const char *url, int *status);


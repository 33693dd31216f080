// The built-in HTTP/1.1 client on a transfer record: the request head, the status and header
// readers and the decisions on a response, the body decoders, where a redirect leads, and the
// multipart form of an upload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/net_transfer.h"

// The user agent a request names when the script gives none.
constexpr const char *HTTP_DEFAULT_USERAGENT = "Marivelle 11.0";
// The status line's buffer (at most one character less) and the chunk-size line's.
constexpr uint32_t HTTP_STATUSLINE_SIZE = 1024;
// A response head may not go on for ever: beyond these the head fails with ERR_MEM.
constexpr uint64_t HTTP_HEAD_MAX_BYTES = 1024 * 1024;
constexpr uint32_t HTTP_HEAD_MAX_LINES = 1024;
// A known length is not trusted for an allocation: the memory buffer starts at most this large
// and grows as the bytes arrive.
constexpr uint64_t HTTP_UPFRONT_BUFFER_MAX = 1024 * 1024;
// The first buffer of a body read until the server closes.
constexpr uint64_t HTTP_UNTILCLOSE_FIRST_BUFFER = 16384;
// Redirects followed before a 301 or 302 is delivered as it is.
constexpr int32_t HTTP_MAX_REDIRECTS = 5;

// The request head for the URL and the script's options (url and user/password of options are not
// used: the parsed URL holds them; an upload's parts are announced with the boundary text and
// options.uploadSize). The head ends with its empty line.
std::string http_RequestHead(const ParsedUrl &url, const TransferOptions &options, std::string_view boundary);
// Sends the head, then the post data and its uncounted CR LF. 0 or the send's error.
int32_t http_SendRequest(VMState *vm, TransferRecord *transfer, const ParsedUrl &url, const TransferOptions &options);

// Parses a status line: 0 with the status, or ERR_HTTPERROR with its number set.
int32_t http_ParseStatusLine(std::string_view line, int32_t *status);
// Reads one status line (at most 1023 characters, else ERR_MEM) and parses it.
int32_t http_ReadStatusLine(VMState *vm, NetConnection *connection, int32_t *status);

// What one header line says.
struct HttpHeaderFacts {
    int64_t contentLength;
    uint32_t chunked;
    uint32_t emptyBody;
};
// Applies one header line (without its line end): 0 or ERR_HTTPTE. A location is copied into
// location (at most locationSize - 1 characters, NUL-terminated).
int32_t http_ApplyHeaderLine(std::string_view line, HttpHeaderFacts *facts, char *location, uint32_t locationSize);
// Reads header lines (each at most 32767 characters, else ERR_MEM) up to the empty line into
// the header buffer (TRANSFER_LINE_SIZE bytes). The facts and the location are reset first.
int32_t http_ReadHeaders(VMState *vm, uint8_t *headerBuffer, NetConnection *connection, int64_t *contentLength,
                         uint32_t *chunked, uint32_t *emptyBody, char *location, uint32_t locationSize);
// The status and the headers of transfer->control with the decisions on them: 0 with *redirect
// set when the location must be followed, else the body follows (transfer->total, chunked,
// emptyBody and untilClose set); or the error.
int32_t http_ReadResponseHead(VMState *vm, NetConnection *connection, TransferRecord *transfer, uint32_t *redirect);

// Parses a chunk-size line: 0 with the size, or ERR_HTTPERROR with the number 3000 for no
// hexadecimal digit; a size beyond 31 bits is ERR_HTTPERROR with the number 3001.
int32_t http_ParseChunkSize(std::string_view line, uint64_t *size);
int32_t http_ReadChunkSize(VMState *vm, NetConnection *connection, uint64_t *size);

// One step of the body into transfer->file or else the memory buffer transfer->buffer (of
// transfer->capacity bytes, made here on the first step); transfer->received counts the body's
// bytes. step keeps the receive's clock between steps. *done is set once the body is complete.
int32_t http_ReceiveBodyStep(VMState *vm, TransferRecord *transfer, NetReceiveStep *step, uint32_t *done);

// The URL a location leads to from the current URL: the location when it contains "://"; the
// current scheme, host and port with the location when it begins with "/"; else the location
// resolved against the current URL as a relative reference.
std::string http_RedirectUrl(std::string_view current, std::string_view location);
// 1 when both URLs name the same scheme, host (case ignored) and port: only then do credentials
// of one go to the other.
uint32_t http_SameOrigin(const ParsedUrl &a, const ParsedUrl &b);

// ---------------------------------------------------------------------------------------------
// Multipart forms

// The boundary of an upload from the monotonic clock, into transfer->boundary.
void http_MakeBoundary(TransferRecord *transfer);
// Builds transfer->parts from the "formdata" table at stack index tableIndex, with the upload's
// byte count (the body's Content-Length for transfer->boundary) in *uploadSize. 0 or an error with
// its argument set (parts made so far stay in the record for http_FreeFormParts).
int32_t net_ParseFormData(VMState *vm, int32_t tableIndex, TransferRecord *transfer, uint64_t *uploadSize);
// The multipart body's exact size for the parts and the boundary text.
uint64_t http_FormBodySize(const FormPart *parts, std::string_view boundary);
// The text before a part's bytes.
std::string http_FormPartHead(const FormPart &part, std::string_view boundary);
// One step of sending the multipart body on transfer->control: a part's head with a memory
// part's bytes, 8192 bytes of a file part, or the closing boundary (then *allSent). 0 or an error.
int32_t http_SendFormStep(VMState *vm, TransferRecord *transfer, uint32_t *allSent);
// Frees the parts of the record, closing their files.
void http_FreeFormParts(TransferRecord *transfer);

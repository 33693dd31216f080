// The built-in HTTP/1.1 client: what a request says, how a response's status and headers decide
// what follows, the three ways a body ends, and where a redirect leads.
#include "io/http.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "libs/serialize/ser.h"
#include "vm/err/err.h"

namespace {

bool isDigit(uint8_t ch)
{
    return ch >= '0' && ch <= '9';
}

// The value of a hex digit in either case, or -1. http_ParseChunkSize uses the -1 to find the end
// of the number.
int32_t hexValue(uint8_t ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

int32_t httpError(int32_t number)
{
    err_SetNumberArg(number);
    return ERR_HTTPERROR;
}

// Builds the text after "Basic ". The parts are unescaped before they are joined, because the
// server compares the real characters: "user" and "pass" become "user:pass" and then
// "dXNlcjpwYXNz".
std::string basicCredentials(const std::string &user, const std::string &password)
{
    const std::string plain = net_UnescapeUrlText(user) + ":" + net_UnescapeUrlText(password);
    std::string out(static_cast<size_t>(ser_Base64Length(plain.size())) + 1, '\0');
    ser_EncodeBase64(nullptr, nullptr, out.data(), reinterpret_cast<const uint8_t *>(plain.data()), plain.size(),
                     nullptr, 1);
    // The string was made one byte longer than the encoded text for a NUL; this cuts it back to
    // the text alone, so that no NUL gets into the request head.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// An authority without the credentials that may stand before its "@".
std::string_view withoutCredentials(std::string_view authority)
{
    // The last "@" counts, so one inside a password does not end the credentials early:
    // "u:p@q@host" gives "host".
    const size_t at = authority.rfind('@');
    return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

// Reads one line into buffer (size bytes with its NUL): 0, ERR_MEM for a longer one, or the
// receive's error. *length is the line's length.
int32_t readLine(VMState *vm, NetConnection *connection, uint8_t *buffer, uint64_t size, uint64_t *length)
{
    uint64_t capacity = size;
    uint64_t got = 0;
    // Gives the strlen below a terminator even if the receive writes nothing.
    buffer[0] = 0;
    const int32_t rc = net_Receive(vm, connection, nullptr, RECEIVELINE, 0, 1, buffer, nullptr, &capacity, nullptr,
                                   &got, nullptr);
    if (rc)
        return rc;
    *length = std::strlen(reinterpret_cast<char *>(buffer));
    return 0;
}

// Progress reports stay off while the framing around chunks is read, and its bytes are not
// counted: the count is the body's.
struct ProgressPause {
    NetConnection *c;
    int32_t saved;
    uint64_t count;
    explicit ProgressPause(NetConnection *connection)
        : c(connection), saved(connection->progressFunction), count(connection->progressCount)
    {
        c->progressFunction = -1;
    }
    ~ProgressPause()
    {
        c->progressFunction = saved;
        c->progressCount = count;
    }
    // A copy would put the saved values back a second time, possibly after the body has moved the
    // count on.
    ProgressPause(const ProgressPause &) = delete;
    ProgressPause &operator=(const ProgressPause &) = delete;
};

// Makes room for `more` bytes after transfer->received in the memory buffer. 0 or ERR_MEM.
int32_t reserveBody(TransferRecord *t, uint64_t more)
{
    return net_ReserveTransferBuffer(t, t->received, more);
}

// Receives exactly count bytes of a chunk into the file or the memory buffer, the buffer growing
// only as far as the bytes that arrived need.
int32_t receiveExactly(VMState *vm, TransferRecord *t, NetConnection *c, uint64_t count)
{
    constexpr uint64_t kPiece = 65536;
    while (count > 0) {
        // A chunk of 150000 bytes is fetched as 65536, 65536 and 18928, and memory is reserved
        // piece by piece instead of for the announced size at once.
        const uint64_t piece = count < kPiece ? count : kPiece;
        uint64_t got = 0;
        int32_t rc;
        if (t->file) {
            rc = net_Receive(vm, c, nullptr, RECEIVEBYTES, piece, 1, nullptr, nullptr, nullptr, t->file, &got,
                             nullptr);
        } else {
            if (int32_t mrc = reserveBody(t, piece))
                return mrc;
            // The target address is formed only after reserveBody, as growing may move the buffer.
            uint64_t capacity = piece;
            rc = net_Receive(vm, c, nullptr, RECEIVEBYTES, piece, 1, t->buffer + t->received, nullptr, &capacity,
                             nullptr, &got, nullptr);
        }
        // Counted before rc is looked at, so that bytes that arrived ahead of an error still show
        // in received.
        t->received += got;
        count -= got;
        if (rc)
            return rc;
    }
    return 0;
}

// One chunk: its size line, its bytes, the line end after it. *done at the last chunk.
int32_t receiveChunk(VMState *vm, TransferRecord *t, NetConnection *c, uint32_t *done)
{
    uint64_t size = 0;
    {
        // The inner block ends the pause before the chunk's data is received. Without it the
        // destructor would run later and take the body bytes out of the progress count.
        ProgressPause pause(c);
        if (int32_t rc = http_ReadChunkSize(vm, c, &size))
            return rc;
    }
    if (size == 0) {
        // Trailers, if any, are left unread: the connection closes after the body.
        *done = 1;
        return 0;
    }
    if (int32_t rc = receiveExactly(vm, t, c, size))
        return rc;
    ProgressPause pause(c);
    // The line end after the data has to be consumed. Left in the stream, it would be read as the
    // next size line, and http_ParseChunkSize would reject that empty line with 3000.
    uint8_t lineEnd[2];
    uint64_t capacity = sizeof lineEnd;
    return net_Receive(vm, c, nullptr, RECEIVEBYTES, 2, 1, lineEnd, nullptr, &capacity, nullptr, nullptr, nullptr);
}

// RFC 3986's removal of "." and ".." segments from a path.
std::string removeDotSegments(std::string_view in)
{
    // Segments move from in to out one at a time, and ".." takes the last one back. For
    // "/a/b/../c", out grows to "/a/b", the ".." cuts it to "/a" and leaves "/c" in the input, so
    // the result is "/a/c".
    std::string out;
    while (!in.empty()) {
        if (in.substr(0, 3) == "../")
            in.remove_prefix(3);
        else if (in.substr(0, 2) == "./")
            in.remove_prefix(2);
        else if (in.substr(0, 3) == "/./")
            in.remove_prefix(2);
        else if (in == "/.")
            in = "/";
        else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // Cutting at the last slash removes one segment together with its slash. With nothing
            // left in out it stays empty, so surplus ".." segments cannot climb above the root.
            const size_t last = out.rfind('/');
            out.resize(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 because a leading slash belongs to the segment being moved:
            // "/b/c" moves "/b" and leaves "/c".
            const size_t next = in.find('/', 1);
            const size_t n = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, n));
            in.remove_prefix(n);
        }
    }
    return out;
}

}  // namespace

// Only builds the text and sends nothing. A proxy needs the whole URL as the target, a direct
// server just the path; the order of the remaining headers is the same for both.
std::string http_RequestHead(const ParsedUrl &url, const TransferOptions &options, std::string_view boundary)
{
    const bool proxied = options.proxy && *options.proxy;
    const bool withBody = options.postData || options.parts;
    std::string target;
    std::string host;
    if (proxied) {
        // The whole URL, less any credentials written in it.
        const std::string_view whole(url.url);
        const size_t schemeEnd = static_cast<size_t>(url.schemeLength);
        const std::string_view rest = whole.substr(schemeEnd < whole.size() ? schemeEnd : whole.size());
        const std::string_view authority = rest.substr(0, rest.find('/'));
        const std::string_view path = rest.substr(authority.size());
        host = std::string(withoutCredentials(url.targetAuthority));
        target = std::string(whole.substr(0, schemeEnd));
        target += withoutCredentials(authority);
        target += path.empty() ? std::string_view("/") : path;
    } else {
        target = url.path.empty() ? std::string("/") : url.path;
        host = url.host;
    }
    const char *agent = options.userAgent ? options.userAgent : HTTP_DEFAULT_USERAGENT;

    std::string head;
    head += withBody ? "POST" : "GET";
    head += ' ';
    head += target;
    // The receiving side relies on "close": a body without a length ends when the server closes,
    // and trailers after the last chunk are left unread. TE is named in Connection because it
    // concerns only this one hop.
    head += " HTTP/1.1\r\nTE: trailers\r\nConnection: close, TE\r\nHost: ";
    head += host;
    head += "\r\nUser-Agent: ";
    head += agent;
    head += "\r\n";
    if (url.hasCredentials) {
        head += proxied ? "Proxy-Authorization: Basic " : "Authorization: Basic ";
        head += basicCredentials(url.user, url.password);
        head += "\r\n";
    }
    if (withBody) {
        // 64-bit decimals: a body of 2 GiB or more must not turn negative.
        const uint64_t size = options.parts ? options.uploadSize : options.postSize;
        head += "Content-Type: ";
        if (options.parts) {
            head += "multipart/form-data; boundary=";
            // In a multipart body each delimiter line is two dashes followed by the boundary. The
            // string passed in is expected to start with those dashes, and the header has to name
            // the boundary without them. A shorter string gives an empty name instead of an
            // exception.
            head += boundary.substr(boundary.size() < 2 ? boundary.size() : 2);
        } else {
            head += options.contentType ? options.contentType : "application/x-www-form-urlencoded";
        }
        head += "\r\nContent-Length: ";
        head += std::to_string(size);
        head += "\r\n";
    }
    // Added as they stand, so each of these header lines must bring its own line end. If the last
    // one lacked it, the line end below would only finish that header and the head would stay
    // open.
    if (options.headers)
        head += options.headers;
    head += "\r\n";
    return head;
}

// Sends the head and, for plain post data, the body. With parts the head announces uploadSize, but
// the parts themselves are not sent here; they take precedence when postData is set as well.
int32_t http_SendRequest(VMState *vm, TransferRecord *transfer, const ParsedUrl &url, const TransferOptions &options)
{
    const std::string head = http_RequestHead(url, options, transfer->boundary);
    if (int32_t rc = net_Send(vm, transfer->control, head.data(), head.size()))
        return rc;
    if (options.postData && !options.parts) {
        if (int32_t rc = net_Send(vm, transfer->control, options.postData, options.postSize))
            return rc;
        // Not counted in the Content-Length.
        return net_Send(vm, transfer->control, "\r\n", 2);
    }
    return 0;
}

// Takes the code from a line such as "HTTP/1.1 404 Not Found"; the text after it is ignored. The
// errors name the spot: 1001 for a missing "HTTP/", 1002 for no version digit, 1003 for no space
// or no number after the version. On an error status is 0.
int32_t http_ParseStatusLine(std::string_view line, int32_t *status)
{
    *status = 0;
    if (line.substr(0, 5) != "HTTP/")
        return httpError(1001);
    size_t i = 5;
    if (i >= line.size() || !isDigit(static_cast<uint8_t>(line[i])))
        return httpError(1002);
    while (i < line.size() && (isDigit(static_cast<uint8_t>(line[i])) || line[i] == '.'))
        i++;
    if (i >= line.size() || line[i] != ' ')
        return httpError(1003);
    while (i < line.size() && line[i] == ' ')
        i++;
    // A status that is no number would otherwise pass as 0 and deliver the page as data.
    if (i >= line.size() || !isDigit(static_cast<uint8_t>(line[i])))
        return httpError(1003);
    // Held below ten digits in the same way as an FTP reply code, so a long run of digits cannot
    // overflow.
    int32_t code = 0;
    for (; i < line.size() && isDigit(static_cast<uint8_t>(line[i])); i++)
        code = code < 100000000 ? code * 10 + (line[i] - '0') : code;
    *status = code;
    return 0;
}

int32_t http_ReadStatusLine(VMState *vm, NetConnection *connection, int32_t *status)
{
    uint8_t line[HTTP_STATUSLINE_SIZE];
    uint64_t length = 0;
    *status = 0;
    if (int32_t rc = readLine(vm, connection, line, sizeof line, &length))
        return rc;
    return http_ParseStatusLine(std::string_view(reinterpret_cast<char *>(line), length), status);
}

// Picks out the three headers that matter for the body and for redirects; other lines change
// nothing and give 0. Names match in any case. The facts build up over the calls, and a repeated
// length or location replaces the earlier one.
int32_t http_ApplyHeaderLine(std::string_view line, HttpHeaderFacts *facts, char *location, uint32_t locationSize)
{
    auto valueAfter = [&](std::string_view name, std::string_view *value) {
        if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0)
            return false;
        std::string_view v = line.substr(name.size());
        while (!v.empty() && v.front() == ' ')
            v.remove_prefix(1);
        *value = v;
        return true;
    };
    std::string_view value;
    if (valueAfter("content-length: ", &value)) {
        // A negative length is kept as such. http_ReadResponseHead treats it like a missing one
        // and reads until the connection closes.
        bool negative = false;
        size_t i = 0;
        if (i < value.size() && (value[i] == '-' || value[i] == '+'))
            negative = value[i++] == '-';
        // A number too large for 64 bits stays at INT64_MAX instead of wrapping round to a small
        // or negative length. Its negation still fits as well.
        int64_t n = 0;
        for (; i < value.size() && isDigit(static_cast<uint8_t>(value[i])); i++)
            n = n <= (INT64_MAX - 9) / 10 ? n * 10 + (value[i] - '0') : INT64_MAX;
        facts->contentLength = negative ? -n : n;
        if (facts->contentLength == 0)
            facts->emptyBody = 1;
    } else if (valueAfter("transfer-encoding: ", &value)) {
        // Only chunked can be decoded here, and identity means no coding at all. With any other
        // coding the body would be delivered still encoded, hence the error.
        if (value.substr(0, 7) == "chunked")
            facts->chunked = 1;
        else if (value.substr(0, 8) != "identity")
            return ERR_HTTPTE;
    } else if (valueAfter("location: ", &value)) {
        // The test also protects the subtraction below: with a size of 0, locationSize - 1 would
        // wrap to a huge unsigned value. A longer location is cut to leave room for the NUL.
        if (locationSize > 0) {
            const size_t n = value.size() < locationSize - 1 ? value.size() : locationSize - 1;
            std::memcpy(location, value.data(), n);
            location[n] = 0;
        }
    }
    return 0;
}

int32_t http_ReadHeaders(VMState *vm, uint8_t *headerBuffer, NetConnection *connection, int64_t *contentLength,
                         uint32_t *chunked, uint32_t *emptyBody, char *location, uint32_t locationSize)
{
    HttpHeaderFacts facts{0, 0, 0};
    // Emptied first so that the caller can tell from location[0] whether this head had a location.
    if (locationSize > 0)
        location[0] = 0;
    *contentLength = 0;
    *chunked = *emptyBody = 0;
    uint64_t headBytes = 0;
    for (uint32_t lines = 0;; lines++) {
        // A peer that never ends its head must not hold the player or its memory.
        if (lines >= HTTP_HEAD_MAX_LINES || headBytes > HTTP_HEAD_MAX_BYTES)
            return ERR_MEM;
        uint64_t length = 0;
        if (int32_t rc = readLine(vm, connection, headerBuffer, TRANSFER_LINE_SIZE, &length))
            return rc;
        // An empty line ends the head.
        if (length == 0)
            break;
        // The 2 stands for the line end, which is not part of length. Both limits are tested
        // before the next line is read, so the last line may go past the byte limit by its own
        // length.
        headBytes += length + 2;
        if (int32_t rc = http_ApplyHeaderLine(std::string_view(reinterpret_cast<char *>(headerBuffer), length),
                                              &facts, location, locationSize))
            return rc;
        *contentLength = facts.contentLength;
        *chunked = facts.chunked;
        *emptyBody = facts.emptyBody;
    }
    return 0;
}

// Reads the head up to the empty line and settles how the body will be received. If redirect is
// set the function returns early: the body fields of the record are not filled in, and the target
// is in locationBuffer.
int32_t http_ReadResponseHead(VMState *vm, NetConnection *connection, TransferRecord *transfer, uint32_t *redirect)
{
    *redirect = 0;
    int64_t length = 0;
    uint32_t chunked = 0, empty = 0;
    char *location = reinterpret_cast<char *>(transfer->locationBuffer);
    const uint32_t locationSize = sizeof transfer->locationBuffer;
    // Used for interim and final heads alike. http_ReadHeaders resets its outputs at the start, so
    // nothing from a 100 response carries over to the real one.
    auto readHeaders = [&]() {
        return http_ReadHeaders(vm, transfer->lineBuffer, connection, &length, &chunked, &empty, location,
                                locationSize);
    };

    int32_t status = 0;
    if (int32_t rc = http_ReadStatusLine(vm, connection, &status))
        return rc;
    // A 100 is followed by headers of its own and then another status line, so both are read
    // before the status is judged again.
    for (uint32_t interim = 0; status == 100; interim++) {
        // Interim responses without end would hold the player as an endless head would.
        if (interim >= HTTP_HEAD_MAX_LINES)
            return ERR_MEM;
        if (int32_t rc = readHeaders())
            return rc;
        if (int32_t rc = http_ReadStatusLine(vm, connection, &status))
            return rc;
    }
    transfer->status = status;
    // Only a request without credentials is answered with ERR_REQAUTH. If credentials were there,
    // the 401 goes on like other responses and can be seen in status.
    if (status == 401 && !transfer->hasCredentials)
        return ERR_REQAUTH;
    if (status == 404 && transfer->fail404) {
        err_SetStringArg(transfer->path ? transfer->path : "/");
        return ERR_FILENOTFOUND;
    }
    if (int32_t rc = readHeaders())
        return rc;
    // All conditions must hold for a redirect. If following is turned off, the limit is reached or
    // no location came, the 301 or 302 is handled as the final response and its body is received.
    if (location[0] && (status == 301 || status == 302) && transfer->redirectCount < HTTP_MAX_REDIRECTS &&
        transfer->followRedirects) {
        *redirect = 1;
        return 0;
    }
    // These responses have no body to wait for, so they end as an error with the status itself as
    // its number.
    if (status == 204 || status == 304 || (status >= 101 && status <= 199))
        return httpError(status);

    // Chunking wins over any length, whose value is dropped: the bytes are counted instead.
    transfer->chunked = chunked;
    // This and the next two lines choose the way the body ends. A length of 500 gives a total of
    // 500; a length of 0 sets emptyBody; with neither a length nor chunking, untilClose is set.
    transfer->emptyBody = empty;
    transfer->total = !chunked && length > 0 ? static_cast<uint64_t>(length) : 0;
    transfer->untilClose = !chunked && length <= 0 && !empty ? 1 : 0;
    return 0;
}

// Reads hex digits up to the first other character, so an extension after the size is ignored:
// "1A3;x=1" gives 419. A line without a digit is error 3000, which keeps it apart from "0", the
// mark of the last chunk.
int32_t http_ParseChunkSize(std::string_view line, uint64_t *size)
{
    *size = 0;
    size_t i = 0;
    uint64_t n = 0;
    for (; i < line.size() && hexValue(static_cast<uint8_t>(line[i])) >= 0; i++) {
        // The test after every digit keeps n within 31 bits, so the next multiplication by 16
        // cannot overflow 64 bits.
        n = n * 16 + static_cast<uint64_t>(hexValue(static_cast<uint8_t>(line[i])));
        // A chunk is at most 31 bits: a larger size is no honest server's.
        if (n > 0x7fffffff)
            return httpError(3001);
    }
    if (i == 0)
        return httpError(3000);
    *size = n;
    return 0;
}

int32_t http_ReadChunkSize(VMState *vm, NetConnection *connection, uint64_t *size)
{
    uint8_t line[HTTP_STATUSLINE_SIZE];
    uint64_t length = 0;
    *size = 0;
    if (int32_t rc = readLine(vm, connection, line, sizeof line, &length))
        return rc;
    return http_ParseChunkSize(std::string_view(reinterpret_cast<char *>(line), length), size);
}

// Does one step of receiving the body and is to be called again until done is set or an error
// comes back. With chunking a step is one whole chunk; otherwise step carries the state between
// the calls.
int32_t http_ReceiveBodyStep(VMState *vm, TransferRecord *transfer, NetReceiveStep *step, uint32_t *done)
{
    *done = 0;
    NetConnection *c = transfer->receiving ? transfer->receiving : transfer->control;
    // Chunking has the last word: when both headers came, a length of 0 does not end the body
    // before its chunks are read.
    if (transfer->emptyBody && !transfer->chunked) {
        *done = 1;
        return 0;
    }
    if (transfer->chunked)
        return receiveChunk(vm, transfer, c, done);

    // Runs only for the first step into memory. The announced length is the server's word, so the
    // first reservation is capped at HTTP_UPFRONT_BUFFER_MAX; beyond that the buffer grows through
    // growable as data arrives.
    if (!transfer->file && !transfer->buffer) {
        uint64_t first = transfer->untilClose ? HTTP_UNTILCLOSE_FIRST_BUFFER : transfer->total;
        if (first > HTTP_UPFRONT_BUFFER_MAX)
            first = HTTP_UPFRONT_BUFFER_MAX;
        if (int32_t rc = reserveBody(transfer, first))
            return rc;
    }
    step->received = transfer->received;
    step->bufferSize = transfer->capacity;
    // When the body goes to a file there is no memory buffer to grow, so both pointers are null.
    uint8_t **growable = transfer->file ? nullptr : &transfer->buffer;
    uint64_t *capacity = transfer->file ? nullptr : &transfer->capacity;
    int32_t rc;
    if (transfer->untilClose) {
        rc = net_Receive(vm, c, step, RECEIVEALL, 0, 1, nullptr, growable, capacity, transfer->file, nullptr, nullptr);
        transfer->received = step->received;
        // A close ends the body once anything at all came, in this step or an earlier one.
        if (rc == ERR_RECVCLOSED && transfer->received > 0) {
            *done = 1;
            return 0;
        }
    } else {
        // Asks for what is still missing: with a total of 1000 and 600 received, 400 bytes.
        rc = net_Receive(vm, c, step, RECEIVEBYTES, transfer->total - transfer->received, 1, nullptr, growable,
                         capacity, transfer->file, nullptr, nullptr);
        transfer->received = step->received;
    }
    // A result of 0 without done means that the step went well but the body is not complete.
    if (rc == 0 && step->done)
        *done = 1;
    return rc;
}

std::string http_RedirectUrl(std::string_view current, std::string_view location)
{
    if (location.find("://") != std::string_view::npos)
        return std::string(location);
    const size_t schemeEnd = current.find("://");
    // The search for the path starts behind "://", as its slashes would otherwise be taken for the
    // start of the path.
    const size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const size_t pathStart = current.find('/', authorityStart);
    const std::string_view origin = current.substr(0, pathStart);
    if (!location.empty() && location.front() == '/')
        return std::string(origin) + std::string(location);

    // A relative reference: its query, fragment or path merged with the current URL's path.
    std::string_view base = pathStart == std::string_view::npos ? std::string_view("/") : current.substr(pathStart);
    // The fragment goes first because it may contain a "?" that would then pass for the start of
    // the query.
    const size_t fragment = base.find('#');
    if (fragment != std::string_view::npos)
        base = base.substr(0, fragment);
    const size_t query = base.find('?');
    const std::string_view basePath = base.substr(0, query);
    if (location.empty())
        return std::string(origin) + std::string(base);
    // A bare fragment keeps the current path and query, while a bare query, handled next, keeps
    // only the path.
    if (location.front() == '#')
        return std::string(origin) + std::string(base) + std::string(location);
    if (location.front() == '?')
        return std::string(origin) + std::string(basePath) + std::string(location);
    // Only the path part of the reference goes through removeDotSegments; dots in its query or
    // fragment are data and must stay.
    size_t refPathEnd = location.find_first_of("?#");
    if (refPathEnd == std::string_view::npos)
        refPathEnd = location.size();
    const size_t lastSlash = basePath.rfind('/');
    std::string merged(basePath.substr(0, lastSlash == std::string_view::npos ? 0 : lastSlash + 1));
    if (merged.empty())
        merged = "/";
    merged += location.substr(0, refPathEnd);
    return std::string(origin) + removeDotSegments(merged) + std::string(location.substr(refPathEnd));
}

// Host names are compared without regard to case. The sizes must be equal first, since strncasecmp
// looks only at the first a.host.size() characters and would accept a longer host that merely
// begins with the other.
uint32_t http_SameOrigin(const ParsedUrl &a, const ParsedUrl &b)
{
    return a.kind == b.kind && a.secure == b.secure && a.port == b.port && a.schemeLength == b.schemeLength &&
                   a.host.size() == b.host.size() && strncasecmp(a.host.data(), b.host.data(), a.host.size()) == 0
               ? 1
               : 0;
}

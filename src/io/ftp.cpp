// The built-in FTP client: the login and passive-mode dialogue up to the start of a retrieval or a
// storage, the reply reader, and the closing dialogue once the data has moved.
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "io/net_transfer.h"
#include "vm/err/err.h"

namespace {

char g_anonymousPassword[FTP_ANONPASSWORD_LENGTH + 1] = "guest@marivelle.invalid";

bool isDigit(uint8_t ch)
{
    return ch >= '0' && ch <= '9';
}

// The leading decimal number of a reply line, -1 when it starts with none.
int32_t leadingCode(const char *line)
{
    if (!isDigit(static_cast<uint8_t>(line[0])))
        return -1;
    // Digits are taken up only while the value is below 100000000, so it stays within nine digits
    // and cannot overflow: "12345678901" gives 123456789. A normal "230-Hello" gives 230.
    int32_t code = 0;
    for (const char *p = line; isDigit(static_cast<uint8_t>(*p)); p++)
        code = code < 100000000 ? code * 10 + (*p - '0') : code;
    return code;
}

bool is2xx(int32_t code)
{
    return code >= 200 && code <= 299;
}

// A line end or NUL that an escape brought back would end the command early and start another.
bool fitsInACommand(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The number tells the failures apart: 0 for a reply code the dialogue cannot go on with, 1 for a
// continuation line with another code, 2 for a passive reply without six numbers.
int32_t ftpError(int32_t number)
{
    err_SetNumberArg(number);
    return ERR_FTPERROR;
}

// The argument goes into the line as it stands, so text from a URL must have passed fitsInACommand
// before. Without an argument there is no space after the verb: "pasv" is sent as "pasv" and the
// line end.
int32_t sendCommand(VMState *vm, NetConnection *c, const char *verb, std::string_view argument, bool hasArgument)
{
    std::string line(verb);
    if (hasArgument) {
        line += ' ';
        line += argument;
    }
    line += "\r\n";
    return net_Send(vm, c, line.data(), line.size());
}

// The numeric address of the control connection's peer: the data connection goes there whatever
// address a passive reply names, so that a server cannot point the player at another machine.
std::string controlPeer(NetConnection *control, const ParsedUrl *url)
{
    StreamSocket *s = net_ConnectionSocket(control);
    if (s && s->fd >= 0) {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        char host[NI_MAXHOST];
        // NI_NUMERICHOST keeps this to a conversion of the address, with no name lookup, so the
        // data connection reaches the very machine the control connection is on.
        if (getpeername(s->fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 &&
            getnameinfo(reinterpret_cast<sockaddr *>(&a), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
            return host;
    }
    // An adapter's stream: the host it was opened to.
    return url->host;
}

}  // namespace

// Null brings back the default, and a longer password is cut to FTP_ANONPASSWORD_LENGTH
// characters.
void ftp_SetAnonymousPassword(const char *password)
{
    std::snprintf(g_anonymousPassword, sizeof g_anonymousPassword, "%s",
                  password ? password : "guest@marivelle.invalid");
}

// Hands out the global buffer itself and no copy: the text behind the pointer changes with the
// next ftp_SetAnonymousPassword.
const char *ftp_GetAnonymousPassword()
{
    return g_anonymousPassword;
}

// Reads one whole reply, which may span several lines. The code comes from the first line, or is 0
// when that starts with no number; message gets the last line only, cut to messageSize. Both may
// be left out by passing null and 0 for the message.
int32_t ftp_ReadReply(VMState *vm, NetConnection *connection, int32_t *code, char *message, uint32_t messageSize)
{
    uint8_t line[FTP_REPLY_SIZE];
    uint64_t capacity = sizeof line;
    auto readLine = [&]() -> int32_t {
        line[0] = 0;
        return net_Receive(vm, connection, nullptr, RECEIVELINE, 0, 1, line, nullptr, &capacity, nullptr, nullptr,
                           nullptr);
    };
    *code = 0;
    if (int32_t rc = readLine())
        return rc;
    const char *text = reinterpret_cast<const char *>(line);
    const int32_t first = leadingCode(text);
    *code = first < 0 ? 0 : first;
    // A dash in fourth place announces more lines: after "230-Welcome" reading goes on until a
    // line such as "230 Done". text points into line, so each readLine renews what the loop tests.
    while (std::strlen(text) > 3 && text[3] == '-') {
        if (int32_t rc = readLine())
            return rc;
        if (first < 0 || leadingCode(text) != first)
            return ftpError(1);
    }
    if (message && messageSize > 0)
        std::snprintf(message, messageSize, "%s", text);
    return 0;
}

// Collects the six numbers of a passive reply and returns 1, or 0 for fewer or more. The first
// four bytes, the code and its separator, are skipped so that 227 is not taken for a number. "227
// Entering Passive Mode (127,0,0,1,4,210)" gives 127, 0, 0, 1, 4 and 210.
uint32_t ftp_ParsePassiveReply(const char *reply, uint32_t numbers[6])
{
    if (std::strlen(reply) <= 4)
        return 0;
    uint32_t count = 0;
    for (const char *p = reply + 4; *p;) {
        if (!isDigit(static_cast<uint8_t>(*p))) {
            p++;
            continue;
        }
        uint32_t n = 0;
        for (; isDigit(static_cast<uint8_t>(*p)); p++)
            n = n < 100000000 ? n * 10 + static_cast<uint32_t>(*p - '0') : n;
        if (count == 6)
            return 0;
        numbers[count++] = n;
        // Whatever follows a number is passed over up to the next comma, so digits in the text
        // after the sixth number do no harm unless a comma precedes them.
        while (*p && *p != ',')
            p++;
    }
    return count == 6 ? 1 : 0;
}

// Takes the size from replies such as "150 Opening data connection for a.bin (1234 bytes)", where
// the last number is followed by " bytes". In all other cases the result is 0, which stands for no
// known size.
uint64_t ftp_SizeFromOpeningReply(const char *reply)
{
    const size_t len = std::strlen(reply);
    if (len <= 4)
        return 0;
    // The last number, searched backwards no further than past the code and its space.
    size_t end = len;
    while (end > 4 && !isDigit(static_cast<uint8_t>(reply[end - 1])))
        end--;
    if (end == 4)
        return 0;
    size_t start = end;
    while (start > 4 && isDigit(static_cast<uint8_t>(reply[start - 1])))
        start--;
    if (strncasecmp(reply + end, " bytes", 6) != 0)
        return 0;
    uint64_t size = 0;
    for (size_t i = start; i < end; i++) {
        const auto digit = static_cast<uint64_t>(reply[i] - '0');
        if (size > UINT64_MAX / 10 || size * 10 > UINT64_MAX - digit)
            return 0;  // no size rather than a wrong one
        size = size * 10 + digit;
    }
    return size;
}

int32_t ftp_StartTransfer(VMState *vm, TransferRecord *transfer, const ParsedUrl *url)
{
    NetConnection *control = transfer->control;
    char *reply = transfer->ftpReply;
    int32_t code = 0;
    // What goes to the server is the text the script meant, not the URL's escapes of it.
    const std::string path = net_UnescapeUrlText(transfer->path ? transfer->path : "/");
    const std::string user = url->hasCredentials ? net_UnescapeUrlText(url->user) : std::string("anonymous");
    const std::string password =
        url->hasCredentials ? net_UnescapeUrlText(url->password) : std::string(g_anonymousPassword);
    // Checked after the unescaping, since "%0D%0A" turns into a line end only there, and before
    // the first command goes out.
    if (!fitsInACommand(path) || !fitsInACommand(user) || !fitsInACommand(password))
        return ERR_BADURL;

    if (int32_t rc = ftp_ReadReply(vm, control, &code, nullptr, 0))
        return rc;
    // A server may announce a delay with a 1xx reply before its real greeting; one such reply is
    // accepted.
    if (code >= 100 && code <= 199) {
        if (int32_t rc = ftp_ReadReply(vm, control, &code, nullptr, 0))
            return rc;
    }
    if (is2xx(code)) {
        if (int32_t rc = sendCommand(vm, control, "user", user, true))
            return rc;
        if (int32_t rc = ftp_ReadReply(vm, control, &code, nullptr, 0))
            return rc;
        // Only 331 asks for a password. A server that answers the user name with a 2xx code has
        // already logged in, and "pass" is left out.
        if (code == 331) {
            if (int32_t rc = sendCommand(vm, control, "pass", password, true))
                return rc;
            if (int32_t rc = ftp_ReadReply(vm, control, &code, nullptr, 0))
                return rc;
            if (code == 530)
                return ERR_FTPAUTH;
        }
    }
    transfer->status = code;
    if (!is2xx(code))
        return ftpError(0);

    if (int32_t rc = sendCommand(vm, control, "pasv", {}, false))
        return rc;
    if (int32_t rc = ftp_ReadReply(vm, control, &code, reply, FTP_REPLY_SIZE))
        return rc;
    transfer->status = code;
    if (!is2xx(code))
        return ftpError(0);
    uint32_t n[6];
    if (!ftp_ParsePassiveReply(reply, n))
        return ftpError(2);
    // The port comes as high and low byte: 4 and 210 give 4 * 256 + 210 = 1234. The first four
    // numbers, the address, are not used.
    const int32_t port = static_cast<int32_t>((n[4] * 256 + n[5]) & 0x7fffffff);
    const std::string host = controlPeer(control, url);
    // The data connection must stand before "retr" or "stor" is sent, because in passive mode the
    // server waits for the client to connect.
    if (int32_t rc = net_OpenConnection(vm, host.c_str(), port, transfer->protocol, transfer->adapterList,
                                        transfer->userTags, nullptr, 0, &transfer->dataConnection))
        return rc;
    transfer->dataConnection->noEventPolling = 1;

    const char type[2] = {static_cast<char>(transfer->transferType == FTPASCII ? 'a' : 'i'), 0};
    if (int32_t rc = sendCommand(vm, control, "type", type, true))
        return rc;
    if (int32_t rc = ftp_ReadReply(vm, control, &code, nullptr, 0))
        return rc;
    transfer->status = code;
    if (code != 200)
        return ftpError(0);

    // Asked after "type", as the size of a file can depend on the transfer type. A reply other
    // than 213 is no error: the total stays as it was and the opening reply may still supply it.
    if (!transfer->upload) {
        if (int32_t rc = sendCommand(vm, control, "size", path, true))
            return rc;
        if (int32_t rc = ftp_ReadReply(vm, control, &code, reply, FTP_REPLY_SIZE))
            return rc;
        if (code == 213) {
            uint64_t size = 0;
            for (const char *p = std::strlen(reply) > 4 ? reply + 4 : ""; isDigit(static_cast<uint8_t>(*p)); p++)
                size = size <= (UINT64_MAX - 9) / 10 ? size * 10 + static_cast<uint64_t>(*p - '0') : size;
            transfer->total = size;
        }
    }

    if (int32_t rc = sendCommand(vm, control, transfer->upload ? "stor" : "retr", path, true))
        return rc;
    if (int32_t rc = ftp_ReadReply(vm, control, &code, reply, FTP_REPLY_SIZE))
        return rc;
    transfer->status = code;
    if (code >= 100 && code <= 299) {
        if (!transfer->upload && code == 150 && transfer->total == 0)
            transfer->total = ftp_SizeFromOpeningReply(reply);
        if (!transfer->upload)
            transfer->chunked = 1;
        transfer->receiving = transfer->dataConnection;
        return 0;
    }
    // For a 550 the direction decides the meaning: a refused storage or a file that is not there
    // to retrieve.
    if (code == 550) {
        err_SetStringArg(transfer->path ? transfer->path : "/");
        return transfer->upload ? ERR_UPLOADFORBIDDEN : ERR_FILENOTFOUND;
    }
    return ftpError(0);
}

int32_t ftp_FinishTransfer(VMState *vm, TransferRecord *transfer)
{
    // Cleared before the close, so that receiving does not keep pointing at a connection that is
    // gone.
    if (transfer->receiving == transfer->dataConnection)
        transfer->receiving = nullptr;
    // For an upload, closing the data connection is what tells the server that the file is
    // complete. It therefore has to come before the wait for the final reply.
    net_CloseConnection(transfer->dataConnection);
    transfer->dataConnection = nullptr;
    // A 1xx opening reply promises another one after the data. If the opening reply was already
    // 2xx, none is awaited here.
    if (transfer->status >= 100 && transfer->status <= 199) {
        int32_t code = 0;
        if (int32_t rc = ftp_ReadReply(vm, transfer->control, &code, nullptr, 0))
            return rc;
        transfer->status = code;
        if (!is2xx(code))
            return ftpError(0);
    }
    // The goodbye is a courtesy: its reply is not awaited and a failed send changes nothing.
    static const char quit[] = "quit\r\n";
    net_Send(vm, transfer->control, quit, sizeof quit - 1);
    return 0;
}

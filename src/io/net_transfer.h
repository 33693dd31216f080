// Transfers of DownloadFile and UploadFile: the URL a transfer is given (escaped or normalised,
// then taken apart), the record one transfer keeps from set-up to free, and the built-in FTP
// client's dialogue on that record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/net_conn.h"
#include "layers/async.h"

struct VMState;
struct FileHandle;
struct UserTag;

enum TransferKind : int32_t {
    TRANSFER_HTTP = 'h',
    TRANSFER_FTP = 'f',
    TRANSFER_ADAPTER = 'u',  // a scheme only a plug-in knows, or an adapter that speaks the protocol itself
};

enum FtpTransferType : int32_t {
    FTPBINARY = 'i',
    FTPASCII = 'a',
};

constexpr uint32_t URL_CREDENTIAL_MAX = 255;
constexpr uint32_t TRANSFER_LINE_SIZE = 32768;
constexpr uint32_t TRANSFER_BOUNDARY_SIZE = 128;
constexpr uint32_t TRANSFER_FILENAME_SIZE = 1024;
constexpr uint32_t TRANSFER_ADAPTERLIST_SIZE = 256;
constexpr uint32_t FTP_REPLY_SIZE = 1024;
// The anonymous FTP password's length (the setting holds up to this many characters).
constexpr uint32_t FTP_ANONPASSWORD_LENGTH = 23;

// One parse of a transfer URL. The texts keep the URL's escapes; net_UnescapeUrlText gives what a
// server must see of the path and the credentials.
struct ParsedUrl {
    int32_t kind;            // TransferKind
    uint32_t secure;         // "https://" or "ftps://"
    int32_t schemeLength;    // the length of "scheme://", 0 for an adapter's scheme
    int32_t port;
    std::string host;
    std::string targetAuthority;  // with a proxy only: the URL's own text between "//" and "/"
    std::string path;             // at least "/"
    std::string user;             // at most URL_CREDENTIAL_MAX characters
    std::string password;         // at most URL_CREDENTIAL_MAX characters
    uint32_t hasCredentials;
    int32_t transferType;         // FtpTransferType
    std::string url;              // the escaped or normalised URL
};

// 1 when a URL must carry the byte as "%hh": below 33, above 122, or one of "<>\"%\\^[]`+$,".
uint32_t net_UrlCharNeedsEscape(uint8_t byte);
// Every byte that needs it as "%" and two lower-case hexadecimal digits; at most three times as long.
std::string net_EscapeUrl(std::string_view text);
// An already escaped URL with the escapes of bytes that need none made plain; 0, or
// ERR_WRONGUSAGE for a "%" without a hexadecimal digit after it (*out then undefined).
int32_t net_NormaliseUrl(std::string_view text, std::string *out);
// Takes an escaped URL apart. proxy: the "proxy" option ("" for none); adapterNamed: the transfer's
// adapter list names a plug-in; ftpType: the transfer type unless the URL's ";type=" names one.
// 0, ERR_UNKPROTOCOL, ERR_BADURL or ERR_WRONGUSAGE.
int32_t net_ParseUrl(std::string_view url, std::string_view proxy, uint32_t adapterNamed, int32_t ftpType,
                     ParsedUrl *out);
// Every "%" with two hexadecimal digits as the byte they stand for; anything else as it is.
std::string net_UnescapeUrlText(std::string_view text);
// The host text a connection open is given: host itself, or for a secure URL (which only an
// adapter can carry) "https://" or "ftps://", host and "/".
std::string net_UrlConnectHost(const ParsedUrl &url);

// One DownloadFile or UploadFile from set-up to free, allocated zeroed. The two 32 KiB buffers make
// it far too large for a stack: it always lives on the heap.
struct TransferRecord {
    AsyncOperation head;            // the step and free callbacks are the transfer's own
    NetConnection *control;         // the HTTP connection or the FTP control connection
    NetConnection *dataConnection;  // the FTP data connection
    NetConnection *receiving;       // the connection the data moves over
    FormPart *parts;
    FormPart *currentPart;
    FileHandle *file;               // the upload source or the download destination
    char *path;                     // the URL's path
    uint8_t *buffer;                // the data in memory, or the send buffer
    uint8_t *uploadData;            // the "post" or "data" bytes
    uint8_t lineBuffer[TRANSFER_LINE_SIZE];
    uint8_t locationBuffer[TRANSFER_LINE_SIZE];
    char boundary[TRANSFER_BOUNDARY_SIZE];
    char fileName[TRANSFER_FILENAME_SIZE];
    uint32_t upload;
    int32_t kind;                   // TransferKind
    uint32_t chunked;               // also set for FTP downloads, which move until the server closes
    uint64_t total;
    uint64_t sent;
    uint64_t received;
    uint64_t fill;
    uint64_t capacity;
    uint64_t uploadPosition;
    uint64_t uploadRemaining;
    uint32_t untilClose;
    uint32_t done;
    uint32_t started;
    int32_t status;                 // the last HTTP status or the reply that started an FTP transfer
    int32_t callbackRef;            // registry references, -1 for none
    int32_t userdataRef;
    uint32_t partHeaderSent;
    uint32_t allPartsSent;
    uint32_t hasCredentials;
    uint32_t fail404;
    uint32_t followRedirects;
    uint32_t silentFail;
    uint32_t emptyBody;
    int32_t redirectCount;
    char fileAdapter[TRANSFER_ADAPTERLIST_SIZE];
    UserTag *userTags;
    // How the connections of the transfer are opened: the "protocol" and "adapter" options.
    int32_t protocol;               // NetProtocol
    char adapterList[TRANSFER_ADAPTERLIST_SIZE];
    int32_t transferType;           // FtpTransferType
    char ftpReply[FTP_REPLY_SIZE];  // the text of the last FTP reply read with its text
    // The receive engine's state between steps. A synchronous transfer keeps its inactivity clock
    // running across the steps that find nothing, so a silent peer ends it after the network
    // time-out; an asynchronous one restarts it in every step and waits as long as the script.
    NetReceiveStep receiveStep;
    uint32_t async;
    uint32_t partsToAdapter;        // an adapter that speaks the protocol was handed the form parts
    uint32_t sendClockRunning;      // the synchronous upload's clock, as receiveStep's for sending
    TimeVal lastSent;
};

// Action values of the progress table.
enum TransferAction : int32_t {
    DOWNLOADFILE_STATUS = 0,
    UPLOADFILE_STATUS = 0,
    UPLOADFILE_RESPONSE = 1,
};

// ---------------------------------------------------------------------------------------------
// The transfer driver

// The set-up of DownloadFile (upload 0) or UploadFile (upload 1) from the command's arguments:
// the number of results the command returns, or an error code.
int32_t net_StartTransfer(VMState *vm, uint32_t upload);
// One step: 0 to go on (*done clear), 2 after pushing the data and its count, ERR_USERABORT
// when the transfer ended without results (a callback stop, or an upload that answers nothing),
// or the error that ended it.
int32_t net_TransferStep(VMState *vm, TransferRecord *transfer, uint32_t *done);
// Releases everything the record holds (not the record): parts, buffers, files, connections,
// references, user tags.
void net_FreeTransfer(VMState *vm, TransferRecord *transfer);
// Sends the next piece of an upload from data (remaining bytes at uploadPosition) or from file:
// 0, -1 when an adapter ended the upload, or an error code. Sets transfer->done at the end.
int32_t net_SendUploadChunk(VMState *vm, NetConnection *connection, TransferRecord *transfer, const uint8_t *data,
                            uint64_t remaining, FileHandle *file);
// A failure the script asked to see as a value ("silentfail"): pushes the error's text and -1, 2.
int32_t net_PushTransferFailure(VMState *vm, int32_t code);
// Room for more bytes after the first used ones of transfer->buffer, which grows geometrically
// (by 8192 bytes at least; its size in transfer->capacity): 0 or ERR_MEM.
int32_t net_ReserveTransferBuffer(TransferRecord *transfer, uint64_t used, uint64_t more);
// The same after transfer->fill.
int32_t net_GrowTransferBuffer(TransferRecord *transfer, uint64_t bytes);

// The two commands.
int net_CmdDownloadFile(VMState *vm);
int net_CmdUploadFile(VMState *vm);

// ---------------------------------------------------------------------------------------------
// The FTP client

// The password of anonymous logins (at most FTP_ANONPASSWORD_LENGTH characters are kept); NULL
// restores the default.
void ftp_SetAnonymousPassword(const char *password);
const char *ftp_GetAnonymousPassword();

// Reads one reply (its lines at most 1023 characters): the code of its first line, and the text of
// its last line when message is given. 0, ERR_FTPERROR (number 1) for a continuation line with
// another code, ERR_MEM for a longer line, or the receive's error.
int32_t ftp_ReadReply(VMState *vm, NetConnection *connection, int32_t *code, char *message, uint32_t messageSize);
// The six numbers of a passive-mode reply's text (the whole last line, code first): 1, or 0 when
// it holds no text after the code or not exactly six numbers.
uint32_t ftp_ParsePassiveReply(const char *reply, uint32_t numbers[6]);
// The size a 150 reply announces as "<number> bytes" at its end; 0 when it announces none.
uint64_t ftp_SizeFromOpeningReply(const char *reply);
// Logs in on transfer->control and runs the dialogue up to the start of the data on a passive
// data connection, which becomes transfer->receiving. transfer->path, upload and transferType
// must be set. A path or credentials whose escapes stand for CR, LF or NUL give ERR_BADURL before
// anything is sent. 0 or an error code (connections made so far stay in the record).
int32_t ftp_StartTransfer(VMState *vm, TransferRecord *transfer, const ParsedUrl *url);
// Closes the data connection, reads the closing reply when the start was a 1xx, says goodbye.
int32_t ftp_FinishTransfer(VMState *vm, TransferRecord *transfer);

// DownloadFile and UploadFile: reading the options, the URL loop that connects and runs the
// protocol up to the start of the data (following redirects of a download), handing the record to
// the asynchronous-operation machinery, and freeing it. The steps are in net_transfer_step.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/player/plr_startup.h"
#include "io/http.h"
#include "io/net_lib.h"
#include "io/net_transfer.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Turns a command's arguments into a connected transfer whose data is about to move.
// net_StartTransfer allocates the record, fills in defaults and lets setUp overlay the script's
// options, open the upload source and loop over URLs, with openUrl connecting and talking for each
// one. What must outlive the set-up sits in the record; what only the opening needs sits in a
// settings object that ends with setUp. Until the record is handed over, a guard frees it on an
// error return; afterwards the operation machinery drives it through the two callbacks stored in
// its head.
constexpr uint32_t kOptionTextSize = 256;

// What the options say beyond the record's own fields.
struct TransferSettings {
    char proxy[kOptionTextSize] = "";
    char contentType[kOptionTextSize] = "application/x-www-form-urlencoded";
    char userAgent[kOptionTextSize] = "";
    // Kept apart from the text because describeOpen decides by this flag, not by an empty string
    // as for the proxy, whether to pass a user agent or null.
    uint32_t userAgentGiven = 0;
    char *headers = nullptr;
    char *post = nullptr;  // "post" of a download, "data" of an upload
    uint32_t postLength = 0;
    uint32_t postGiven = 0;
    uint32_t encoded = 0;
    uint32_t ssl = 0;
    uint32_t verbose = 0;
    uint32_t hasFormData = 0;
    // Runs on every return from setUp. An upload's bytes are not freed here: setUp moves them to
    // the record and clears post.
    ~TransferSettings()
    {
        os_Free(headers);
        os_Free(post);
    }
};

// The record until it is handed to the operation machinery, which frees it from then on.
struct RecordGuard {
    VMState *vm;
    TransferRecord *t;
    // The contents go first, since net_FreeTransfer still reads the record that os_Free then gives
    // back.
    ~RecordGuard()
    {
        if (t) {
            net_FreeTransfer(vm, t);
            os_Free(t);
        }
    }
    TransferRecord *release()
    {
        TransferRecord *r = t;
        t = nullptr;
        return r;
    }
};

// Relies on the lookup leaving value alone when the field is absent, so the fallback shows
// through. Any non-zero number counts as set: 5 gives 1.
uint32_t flagOption(VMState *L, int32_t table, const char *key, uint32_t fallback)
{
    int32_t value = static_cast<int32_t>(fallback);
    aux_GetIntegerField(L, table, key, &value, nullptr);
    return value != 0 ? 1 : 0;
}

// A plug-in named in the adapter list: the built-in names alone leave the URL to the player.
uint32_t namesPlugin(const char *list)
{
    // The whole list is compared exactly: an empty list gives 0, while a list with a further name
    // beside a built-in one gives 1.
    return *list && std::strcmp(list, "default") != 0 && std::strcmp(list, "inbuilt") != 0 &&
                   std::strcmp(list, "native") != 0
               ? 1
               : 0;
}

// The cast works because head is the first member of TransferRecord and net_StartTransfer
// registers &t->head, so both addresses are the same.
int32_t stepOperation(VMState *vm, AsyncOperation *op, int32_t *done)
{
    uint32_t finished = 0;
    const int32_t rc = net_TransferStep(vm, reinterpret_cast<TransferRecord *>(op), &finished);
    *done = finished ? 1 : 0;
    return rc;
}

// Releases the contents only; unlike RecordGuard it leaves the record's own memory to the
// operation machinery.
void freeOperation(VMState *vm, AsyncOperation *op)
{
    net_FreeTransfer(vm, reinterpret_cast<TransferRecord *>(op));
}

// Reads the option table at index 2 into the record and the settings.
int32_t readOptions(VMState *L, TransferRecord *t, TransferSettings *s, uint32_t upload)
{
    constexpr int32_t table = 2;
    aux_CheckTable(L, table);
    aux_GetIntegerField(L, table, "transfermode", &t->transferType, nullptr);
    aux_GetStringField(L, table, "file", t->fileName, sizeof t->fileName, nullptr);
    s->encoded = flagOption(L, table, "encoded", 0);
    aux_GetIntegerField(L, table, "protocol", &t->protocol, nullptr);
    s->ssl = flagOption(L, table, "ssl", 0);
    t->async = flagOption(L, table, "async", 0);
    s->verbose = flagOption(L, table, "verbose", 0);
    aux_GetStringField(L, table, "adapter", t->adapterList, sizeof t->adapterList, nullptr);
    aux_GetStringField(L, table, "fileadapter", t->fileAdapter, sizeof t->fileAdapter, nullptr);
    aux_GetStringField(L, table, "proxy", s->proxy, sizeof s->proxy, nullptr);
    // Lives in the record, not in the settings, because net_StartTransfer looks at it after setUp
    // has returned and the settings are gone.
    t->silentFail = flagOption(L, table, "silentfail", 0);
    uint32_t found = 0;
    aux_GetStringFieldAlloc(L, table, "customheaders", &s->headers, nullptr, 0, &found);
    // A field that was found but came back without text is treated as a failed allocation; an
    // absent one is no error.
    if (found && !s->headers)
        return ERR_MEM;
    if (!upload) {
        t->fail404 = flagOption(L, table, "fail404", 0);
        // On by default. An upload does not read this option and keeps the 1 from
        // net_StartTransfer, so its open carries NETOPEN_REDIRECT as well.
        t->followRedirects = flagOption(L, table, "redirect", 1);
        found = 0;
        aux_GetStringFieldAlloc(L, table, "post", &s->post, &s->postLength, 0, &found);
        if (found && !s->post)
            return ERR_MEM;
        s->postGiven = found;
        aux_GetStringField(L, table, "posttype", s->contentType, sizeof s->contentType, nullptr);
        aux_GetStringField(L, table, "useragent", s->userAgent, sizeof s->userAgent, &s->userAgentGiven);
    } else {
        found = 0;
        aux_GetStringFieldAlloc(L, table, "data", &s->post, &s->postLength, 0, &found);
        if (found && !s->post)
            return ERR_MEM;
        s->postGiven = found;
        // Only notes whether a form table is there. setUp fetches it again and parses it once the
        // URL has turned out to be HTTP.
        vm_PushCString(L, "formdata");
        vm_GetTable(L, table);
        s->hasFormData = vm_Type(L, -1) == VT_TABLE ? 1 : 0;
        vm_Pop(L, 1);
        // "data" and "file" both name the source of an upload, so giving the two together is
        // refused.
        if (s->postGiven && t->fileName[0])
            return ERR_WRONGUSAGE;
    }
    return aux_GetUserTags(L, table, "usertags", nullptr, &t->userTags);
}

// The options an open hands to the adapters, for the URL as parsed.
struct OpenRequest {
    // Holds pointers into the two strings below, the parsed URL and the settings; all of them must
    // stay alive and unchanged until the open has returned.
    TransferOptions options{};
    std::string user;
    std::string password;
    uint32_t flags = 0;
};

void describeOpen(const TransferRecord *t, const TransferSettings &s, const ParsedUrl &url, uint64_t partsSize,
                  OpenRequest *r)
{
    r->user = url.hasCredentials ? net_UnescapeUrlText(url.user) : std::string("anonymous");
    r->password = url.hasCredentials ? net_UnescapeUrlText(url.password) : std::string(ftp_GetAnonymousPassword());
    const struct {
        bool on;
        uint32_t flag;
    } bits[] = {{s.ssl != 0, NETOPEN_SSL},
                {t->followRedirects != 0, NETOPEN_REDIRECT},
                {t->upload != 0, NETOPEN_UPLOAD},
                {t->transferType == FTPASCII, NETOPEN_FTPASCII},
                {s.verbose != 0, NETOPEN_VERBOSE},
                {t->fail404 != 0, NETOPEN_FAIL404},
                {s.encoded != 0, NETOPEN_ENCODEDURL}};
    // A download with default options and no ";type=" in its URL ends up with NETOPEN_REDIRECT
    // alone.
    for (const auto &b : bits)
        r->flags |= b.on ? b.flag : 0u;
    TransferOptions &o = r->options;
    o.url = url.url.c_str();
    o.user = r->user.c_str();
    o.password = r->password.c_str();
    o.proxy = s.proxy[0] ? s.proxy : nullptr;
    o.userAgent = s.userAgentGiven ? s.userAgent : nullptr;
    o.headers = s.headers;
    // Only a download's "post" goes along with the open. The "data" of an upload is sent piece by
    // piece in the later steps, and the open learns just its size.
    if (!t->upload && s.postGiven) {
        o.postData = s.post;
        o.contentType = s.contentType;
        o.postSize = s.postLength;
    }
    if (t->upload) {
        o.parts = t->parts;
        // Form parts win over "data", and "data" over the file: 10 bytes of "data" without parts
        // announce 10, a file announces the size setUp read into total.
        o.uploadSize = t->parts ? partsSize : s.postGiven ? s.postLength : t->total;
    }
}

// Connects to the URL and runs its protocol up to the data: 0 with *redirect set when a download
// must go on to the location, 0 when the data follows, or an error.
int32_t openUrl(VMState *vm, TransferRecord *t, const TransferSettings &s, const ParsedUrl &url, uint64_t partsSize,
                std::string *pathText, uint32_t *redirect)
{
    *redirect = 0;
    OpenRequest r;
    describeOpen(t, s, url, partsSize, &r);
    net_CloseConnection(t->control);
    // Cleared at once: if the open below fails, net_FreeTransfer still closes whatever control
    // points to, and must not meet the old connection again.
    t->control = nullptr;
    if (int32_t rc = net_OpenConnection(vm, net_UrlConnectHost(url).c_str(), url.port, t->protocol, t->adapterList,
                                        t->userTags, &r.options, r.flags, &t->control))
        return rc;
    // Events and End run while set-up waits: a silent server must not hold the player.
    t->control->noEventPolling = 0;
    *pathText = url.path;
    // Each redirect comes through here again, so the previous path has to go first. This memory
    // pairs with std::free, also in net_FreeTransfer, whereas uploadData goes through os_Free.
    std::free(t->path);
    t->path = static_cast<char *>(std::malloc(pathText->size() + 1));
    if (!t->path)
        return ERR_MEM;
    std::memcpy(t->path, pathText->c_str(), pathText->size() + 1);
    t->hasCredentials = url.hasCredentials;
    if (t->control->adapterHandlesProtocol) {
        t->kind = TRANSFER_ADAPTER;
        if (t->upload && t->parts) {
            // The adapter sends the form; what comes back is received like a download.
            t->partsToAdapter = 1;
            // From here on the steps take the receiving branch. partsToAdapter still tells that
            // this was an upload, which the progress reports need until the first byte of the
            // answer arrives.
            t->upload = 0;
        }
        t->receiving = t->control;
        return 0;
    }
    t->kind = url.kind;
    switch (url.kind) {
    case TRANSFER_FTP:
        return ftp_StartTransfer(vm, t, &url);
    case TRANSFER_HTTP: {
        // Without parts only an adapter could have carried the upload.
        if (t->upload && !t->parts)
            return ERR_WRONGUSAGE;
        if (int32_t rc = http_SendRequest(vm, t, url, r.options))
            return rc;
        // Only the request head has been dealt with. formStep sends the parts later, reads the
        // response head after them and sets receiving then.
        if (t->upload)
            return 0;
        if (int32_t rc = http_ReadResponseHead(vm, t->control, t, redirect))
            return rc;
        // On a redirect setUp closes this connection next, so receiving must not be left pointing
        // at it.
        if (!*redirect)
            t->receiving = t->control;
        return 0;
    }
    default:
        // A scheme only a plug-in knows, and the plug-in did not take it.
        return ERR_UNKPROTOCOL;
    }
}

// Everything of the set-up after the record exists: the command's result count or an error.
int32_t setUp(VMState *L, TransferRecord *t, uint32_t upload)
{
    TransferSettings s;
    const char *text = aux_CheckString(L, 1, nullptr);
    const std::string scriptUrl(text);
    if (vm_GetTop(L) >= 2 && vm_Type(L, 2) != VT_NIL) {
        if (int32_t rc = readOptions(L, t, &s, upload))
            return rc;
    } else if (upload) {
        // Reached when the second argument is nil: a download can do without options, an upload
        // cannot.
        aux_CheckTable(L, 2);
    }

    if (upload && t->fileName[0]) {
        t->file = file_Open(t->fileName, FILEMODE_READ | FILEMODE_ADAPTERS, t->fileAdapter[0] ? t->fileAdapter : nullptr,
                            t->userTags);
        if (!t->file) {
            err_SetStringArg(t->fileName);
            return ERR_READFILE;
        }
        // Read before connecting, because describeOpen announces this size and net_SendUploadChunk
        // later checks the bytes sent against it.
        t->total = file_GetSize(t->file);
    }
    t->uploadRemaining = s.postLength;
    // An empty "post" or "data" is refused, which differs from not giving the option at all.
    if ((s.postGiven && s.postLength == 0) || (t->transferType != FTPBINARY && t->transferType != FTPASCII))
        return ERR_WRONGUSAGE;
    if (upload && s.postGiven) {
        // The record takes the bytes over; post is cleared so that the settings' destructor does
        // not free them too.
        t->uploadData = reinterpret_cast<uint8_t *>(s.post);
        s.post = nullptr;
    }
    const uint32_t adapterNamed = namesPlugin(t->adapterList);

    if (vm_GetTop(L) >= 3 && vm_Type(L, 3) != VT_NIL) {
        aux_CheckFunction(L, 3);
        vm_PushValue(L, 3);
        t->callbackRef = aux_Ref(L, VM_REGISTRYINDEX);
        // Looked at only when a callback was given; otherwise userdataRef stays -1 and nothing is
        // released for it.
        if (vm_GetTop(L) >= 4 && vm_Type(L, 4) != VT_NIL) {
            vm_PushValue(L, 4);
            t->userdataRef = aux_Ref(L, VM_REGISTRYINDEX);
        }
    }

    std::string url;
    // An encoded URL must not be escaped a second time, since "%" itself needs escaping: "a%20b"
    // would become "a%2520b". A plain "a b" becomes "a%20b".
    if (s.encoded) {
        if (int32_t rc = net_NormaliseUrl(scriptUrl, &url))
            return rc;
    } else {
        url = net_EscapeUrl(scriptUrl);
    }

    std::string pathText;
    ParsedUrl first;
    for (;;) {
        ParsedUrl parsed;
        if (int32_t rc = net_ParseUrl(url, s.proxy, adapterNamed, t->transferType, &parsed))
            return rc;
        if (t->redirectCount == 0) {
            // Later hops are compared with this first URL, not with the one before, so a chain
            // that leaves the origin and comes back gets the credentials again.
            first = parsed;
        } else if (!parsed.hasCredentials && first.hasCredentials && http_SameOrigin(first, parsed)) {
            // Credentials stay with their own server, across its redirects.
            parsed.user = first.user;
            parsed.password = first.password;
            parsed.hasCredentials = 1;
        }
        // The parse may have taken another type from ";type=". Stored here, it reaches
        // describeOpen and is the default for the next redirect.
        t->transferType = parsed.transferType;
        uint64_t partsSize = 0;
        if (upload) {
            if (parsed.kind == TRANSFER_HTTP) {
                if (s.hasFormData && !t->parts) {
                    vm_PushCString(L, "formdata");
                    vm_GetTable(L, 2);
                    const int32_t rc = net_ParseFormData(L, -1, t, &partsSize);
                    // Popped before rc is tested, so the stack is level on the error path too.
                    vm_Pop(L, 1);
                    if (rc)
                        return rc;
                } else if (!s.hasFormData && !adapterNamed) {
                    // The built-in HTTP client uploads forms only. With a plug-in named, raw data
                    // may still be carried, and openUrl refuses it if no adapter takes over.
                    return ERR_WRONGUSAGE;
                }
                if (t->parts)
                    partsSize = http_FormBodySize(t->parts, t->boundary);
            } else if (!t->uploadData && !t->file) {
                return ERR_WRONGUSAGE;
            }
        }
        uint32_t redirect = 0;
        if (int32_t rc = openUrl(L, t, s, parsed, partsSize, &pathText, &redirect))
            return rc;
        if (!redirect)
            break;
        net_CloseConnection(t->control);
        t->control = nullptr;
        t->redirectCount++;
        // Needs both the URL just requested and the location text. The result goes straight back
        // to net_ParseUrl, without the escaping or normalising done before the loop.
        url = http_RedirectUrl(parsed.url, reinterpret_cast<const char *>(t->locationBuffer));
    }
    // From here on the driver lets events run between the steps.
    t->control->noEventPolling = 1;
    if (t->dataConnection)
        t->dataConnection->noEventPolling = 1;
    return 0;
}

}  // namespace

int32_t net_StartTransfer(VMState *vm, uint32_t upload)
{
    net_OpenInterface();
    auto *t = static_cast<TransferRecord *>(os_Alloc(sizeof(TransferRecord), 1));
    if (!t)
        return ERR_MEM;
    RecordGuard guard{vm, t};
    t->head.step = stepOperation;
    t->head.free = freeOperation;
    // Must precede any return that runs the guard: net_FreeTransfer takes every value but -1 for a
    // reference to release, and the zeroed record holds 0.
    t->callbackRef = t->userdataRef = -1;
    t->upload = upload;
    t->followRedirects = 1;
    plr_GetDefaultAdapter(t->adapterList, 1);
    // Made before setUp, because the size of a form body is computed with the boundary.
    http_MakeBoundary(t);
    t->transferType = FTPBINARY;
    t->protocol = net_GetDefaultProtocol();

    const int32_t rc = setUp(vm, t, upload);
    if (rc) {
        // The script gets the error text and -1 as two results. Codes below ERR_MEM and a user
        // abort are returned as they are, even with "silentfail".
        if (t->silentFail && rc >= ERR_MEM && rc != ERR_USERABORT)
            return net_PushTransferFailure(vm, rc);
        return rc;
    }
    // From here the guard must not act, or the record would be freed a second time when this
    // function returns.
    guard.release();
    if (t->async)
        return async_AddOperation(vm, &t->head);
    return async_RunOperation(vm, &t->head);
}

// Serves a record at any stage, from a set-up that failed early to a finished transfer. Pointers
// and references are reset as they are released, so nothing stale remains in the record.
void net_FreeTransfer(VMState *vm, TransferRecord *t)
{
    http_FreeFormParts(t);
    std::free(t->path);
    t->path = nullptr;
    std::free(t->buffer);
    t->buffer = nullptr;
    os_Free(t->uploadData);
    t->uploadData = nullptr;
    if (t->file) {
        file_Close(t->file);
        t->file = nullptr;
    }
    net_CloseConnection(t->dataConnection);
    net_CloseConnection(t->control);
    // receiving is only cleared, not closed: it is an alias of one of the two connections closed
    // above.
    t->dataConnection = t->control = t->receiving = nullptr;
    if (t->callbackRef != -1)
        aux_ReleaseRef(vm, VM_REGISTRYINDEX, t->callbackRef);
    if (t->userdataRef != -1)
        aux_ReleaseRef(vm, VM_REGISTRYINDEX, t->userdataRef);
    t->callbackRef = t->userdataRef = -1;
    aux_FreeUserTags(t->userTags);
    t->userTags = nullptr;
}

int net_CmdDownloadFile(VMState *L)
{
    // The returned state replaces L, and the transfer must run on that one. Only the URL is
    // required here.
    L = aux_CheckArgs(L, 1, 4, 0, 0);
    return net_StartTransfer(L, 0);
}

int net_CmdUploadFile(VMState *L)
{
    // At least two arguments, as an upload has to name its source in the option table.
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    return net_StartTransfer(L, 1);
}

// Multipart forms of HTTP uploads: the parts a script's "formdata" table describes, the exact size
// of the body they make, and the body sent part by part.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files/file.h"
#include "core/os/os.h"
#include "io/http.h"
#include "vm/err/err.h"
#include "vm/vm.h"

namespace {

// Cuts the name, mimetype and filealias texts; a file name and a data value also pass through
// stringField, but parseEntry reads those two again at full length.
constexpr uint32_t kFieldMax = 255;
constexpr uint32_t kFilePiece = 8192;

int32_t missingField(const char *field)
{
    err_SetStringArg(field);
    return ERR_MISSINGFIELD;
}

// One optional string field of the entry at the top of the stack: 0 with *present, or
// ERR_STRINGEXPECTED for another type. The text is cut to kFieldMax characters.
int32_t stringField(VMState *vm, const char *key, std::string *out, bool *present)
{
    vm_PushCString(vm, key);
    // The key now lies above the entry, so the entry is at -2; the value found is popped again
    // below, which leaves the entry on top for the next field.
    vm_GetTable(vm, -2);
    *present = false;
    int32_t rc = 0;
    const int type = vm_Type(vm, -1);
    if (type == VT_STRING) {
        *present = true;
        size_t n = vm_StringLength(vm, -1);
        if (n > kFieldMax)
            n = kFieldMax;
        out->assign(vm_ToString(vm, -1), n);
    } else if (type != VT_NIL) {
        // *present stays false here, so a caller that looks at the flag alone cannot tell a wrong
        // type from an absent field.
        rc = ERR_STRINGEXPECTED;
    }
    vm_Pop(vm, 1);
    return rc;
}

// A part and its texts in one allocation.
FormPart *newPart(const std::string &name, const std::string *contentType, const std::string *fileName,
                  const std::string *data)
{
    const size_t textBytes = name.size() + 1 + (contentType ? contentType->size() + 1 : 0) +
                             (fileName ? fileName->size() + 1 : 0) + (data ? data->size() + 1 : 0);
    // The zeroed block leaves next, file and each text not given as null. http_FormPartHead and
    // http_FormBodySize depend on that, since a null contentType selects the short head. The texts
    // lie right behind the struct: name "a" with data "hi" needs 2 + 3 = 5 bytes there.
    auto *p = static_cast<FormPart *>(std::calloc(1, sizeof(FormPart) + textBytes));
    if (!p)
        return nullptr;
    char *at = reinterpret_cast<char *>(p + 1);
    auto place = [&](const std::string &text) {
        char *start = at;
        std::memcpy(at, text.data(), text.size());
        at[text.size()] = 0;
        at += text.size() + 1;
        return start;
    };
    p->name = place(name);
    if (contentType)
        p->contentType = place(*contentType);
    if (fileName)
        p->fileName = place(*fileName);
    if (data) {
        p->data = place(*data);
        // The size comes from the string and not from its terminator, so data with zero bytes
        // inside is counted and sent in full.
        p->size = data->size();
    }
    return p;
}

// The part the table entry at the top of the stack describes, appended at *tail.
int32_t parseEntry(VMState *vm, TransferRecord *transfer, FormPart ***tail)
{
    std::string name, file, data, mimeType, alias;
    bool hasName, hasFile, hasData, hasMime, hasAlias;
    // A name of another type is reported like a missing one, as ERR_MISSINGFIELD.
    if (stringField(vm, "name", &name, &hasName) || !hasName)
        return missingField("Name");
    if (name.empty())
        return ERR_WRONGUSAGE;
    if (int32_t rc = stringField(vm, "file", &file, &hasFile))
        return rc;
    // The whole name, not the cut one, is what opens the file.
    std::string fullFile;
    if (hasFile) {
        vm_PushCString(vm, "file");
        vm_GetTable(vm, -2);
        fullFile.assign(vm_ToString(vm, -1), vm_StringLength(vm, -1));
        vm_Pop(vm, 1);
    }
    // The result is held back because its meaning depends on the file field: without a file a
    // wrong type is its own error, with a file the mere presence of data is wrong usage.
    const int32_t dataRc = stringField(vm, "data", &data, &hasData);
    if (!hasFile) {
        if (dataRc)
            return dataRc;
        if (!hasData)
            return missingField("Data");
        if (data.empty())
            return ERR_WRONGUSAGE;
        // The value is sent whole, not cut.
        vm_PushCString(vm, "data");
        vm_GetTable(vm, -2);
        data.assign(vm_ToString(vm, -1), vm_StringLength(vm, -1));
        vm_Pop(vm, 1);
    }
    if (int32_t rc = stringField(vm, "mimetype", &mimeType, &hasMime))
        return rc;
    if (hasMime && mimeType.empty())
        return ERR_WRONGUSAGE;
    if (int32_t rc = stringField(vm, "filealias", &alias, &hasAlias))
        return rc;

    FileHandle *handle = nullptr;
    if (hasFile) {
        handle = file_Open(fullFile.c_str(), FILEMODE_READ | FILEMODE_ADAPTERS, transfer->fileAdapter,
                           transfer->userTags);
        if (!handle) {
            err_SetStringArg(fullFile.c_str());
            return ERR_READFILE;
        }
        // The size has to be known before anything is sent, because it goes into the announced
        // body length; a file that cannot tell its size is refused.
        const uint64_t size = file_GetSize(handle);
        if (size == FILE_UNKNOWNSIZE) {
            file_Close(handle);
            return ERR_FILESIZE;
        }
        if (hasData || dataRc) {
            file_Close(handle);
            return ERR_WRONGUSAGE;
        }
        if (!hasMime) {
            mimeType = "application/octet-stream";
            hasMime = true;
        }
        // Without an alias the server is told the file part of the path, cut to the same limit as
        // an alias from the script.
        if (!hasAlias) {
            alias = file_FilePartEx(fullFile.c_str());
            if (alias.size() > kFieldMax)
                alias.resize(kFieldMax);
            hasAlias = true;
        }
        FormPart *p = newPart(name, &mimeType, &alias, nullptr);
        if (!p) {
            file_Close(handle);
            return ERR_MEM;
        }
        // From here the part owns the handle and http_FreeFormParts closes it; the error returns
        // above have to close it themselves.
        p->file = handle;
        p->size = size;
        **tail = p;
        *tail = &p->next;
        return 0;
    }
    // A part from memory has either both a type and an alias or neither, so its head is either the
    // full file form or the plain one.
    if (hasAlias && !hasMime)
        return missingField("MIMEType");
    if (hasMime && !hasAlias)
        return missingField("FileAlias");
    FormPart *p = newPart(name, hasMime ? &mimeType : nullptr, hasAlias ? &alias : nullptr, &data);
    if (!p)
        return ERR_MEM;
    **tail = p;
    *tail = &p->next;
    return 0;
}

int32_t sendText(VMState *vm, TransferRecord *transfer, std::string_view text)
{
    return net_Send(vm, transfer->control, text.data(), text.size());
}

// Both fields are reset together, so that the next part begins with its head and a file is counted
// from 0.
void nextPart(TransferRecord *transfer)
{
    transfer->currentPart = transfer->currentPart->next;
    transfer->partHeaderSent = 0;
    transfer->uploadPosition = 0;
}

}  // namespace

// Must run before net_ParseFormData, which counts the length of this text into the upload size.
void http_MakeBoundary(TransferRecord *transfer)
{
    TimeVal now{};
    os_GetMonotonicClock(&now);
    std::snprintf(transfer->boundary, sizeof transfer->boundary, "-----------Marivelle%.8x%.8x", now.sec, now.usec);
}

int32_t net_ParseFormData(VMState *vm, int32_t tableIndex, TransferRecord *transfer, uint64_t *uploadSize)
{
    *uploadSize = 0;
    if (vm_Type(vm, tableIndex) != VT_TABLE) {
        err_SetStringArg("formdata");
        return ERR_TABEXPECTED2;
    }
    const int32_t top = vm_GetTop(vm);
    // Made absolute because the pushes below would shift a negative index: with a top of 5, -1
    // becomes 5.
    const int32_t table = tableIndex < 0 ? top + tableIndex + 1 : tableIndex;
    FormPart **tail = &transfer->parts;
    while (*tail)
        tail = &(*tail)->next;
    int32_t count = 0;
    // Entries count from 0 and the first nil ends the list, so anything behind a gap is ignored.
    for (int32_t i = 0;; i++) {
        vm_RawGetIndex(vm, table, i);
        const int type = vm_Type(vm, -1);
        if (type == VT_NIL) {
            vm_Pop(vm, 1);
            break;
        }
        if (type != VT_TABLE) {
            vm_SetTop(vm, top);
            err_SetStringArg("formdata");
            return ERR_TABEXPECTED2;
        }
        const int32_t rc = parseEntry(vm, transfer, &tail);
        // Drops the entry and whatever parseEntry left above it, on success and on error alike.
        vm_SetTop(vm, top);
        if (rc)
            return rc;
        count++;
    }
    if (count == 0)
        return ERR_WRONGUSAGE;
    transfer->currentPart = transfer->parts;
    transfer->partHeaderSent = 0;
    transfer->allPartsSent = 0;
    transfer->uploadPosition = 0;
    *uploadSize = http_FormBodySize(transfer->parts, transfer->boundary);
    return 0;
}

// Has to match what http_FormPartHead and http_SendFormStep send, byte for byte. The 47 is the
// fixed text of a plain head plus the line end after the part's bytes; the 29 is what a file name
// and type add around their texts. With a 10-character boundary, name "a" and data "hello" make 10
// + 1 + 47 + 5 = 63, and the closing boundary with its 4 characters brings the body to 77.
uint64_t http_FormBodySize(const FormPart *parts, std::string_view boundary)
{
    uint64_t size = 0;
    for (const FormPart *p = parts; p; p = p->next) {
        size += boundary.size() + std::strlen(p->name) + 47 + p->size;
        if (p->contentType)
            size += std::strlen(p->fileName ? p->fileName : "") + std::strlen(p->contentType) + 29;
    }
    return size + boundary.size() + 4;
}

std::string http_FormPartHead(const FormPart &part, std::string_view boundary)
{
    std::string head(boundary);
    head += "\r\nContent-Disposition: form-data; name=\"";
    head += part.name;
    head += '"';
    // The type alone decides on the long form, by the same test as in http_FormBodySize.
    if (part.contentType) {
        head += "; filename=\"";
        head += part.fileName ? part.fileName : "";
        head += "\"\r\nContent-Type: ";
        head += part.contentType;
        head += "\r\n";
    } else {
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

// Call again until *allSent is set. A memory part takes one step; a file of 10000 bytes takes
// three: the head, 8192 bytes, then 1808 bytes with the line end.
int32_t http_SendFormStep(VMState *vm, TransferRecord *transfer, uint32_t *allSent)
{
    *allSent = 0;
    if (transfer->allPartsSent) {
        *allSent = 1;
        return 0;
    }
    FormPart *part = transfer->currentPart;
    // nextPart has moved past the last part, so what remains is the closing boundary.
    if (!part) {
        const std::string closing = std::string(transfer->boundary) + "--\r\n";
        if (int32_t rc = sendText(vm, transfer, closing))
            return rc;
        transfer->allPartsSent = 1;
        *allSent = 1;
        return 0;
    }
    if (!transfer->partHeaderSent) {
        if (int32_t rc = sendText(vm, transfer, http_FormPartHead(*part, transfer->boundary)))
            return rc;
        transfer->partHeaderSent = 1;
        transfer->uploadPosition = 0;
        if (!part->file) {
            if (int32_t rc = net_Send(vm, transfer->control, part->data, part->size))
                return rc;
            if (int32_t rc = sendText(vm, transfer, "\r\n"))
                return rc;
            nextPart(transfer);
        }
        return 0;
    }
    // An empty file has nothing left at once and goes straight to its line end, without a read.
    const uint64_t left = part->size - transfer->uploadPosition;
    if (left > 0) {
        uint8_t piece[kFilePiece];
        const uint32_t want = left < kFilePiece ? static_cast<uint32_t>(left) : kFilePiece;
        const uint32_t got = file_Read(part->file, piece, want);
        // A file that shrank since its size was taken would make the announced length a lie.
        if (got != want) {
            err_SetStringArg(part->fileName ? part->fileName : "");
            return ERR_READFILE;
        }
        if (int32_t rc = net_Send(vm, transfer->control, piece, got))
            return rc;
        transfer->uploadPosition += got;
        if (transfer->uploadPosition < part->size)
            return 0;
    }
    if (int32_t rc = sendText(vm, transfer, "\r\n"))
        return rc;
    nextPart(transfer);
    return 0;
}

void http_FreeFormParts(TransferRecord *transfer)
{
    for (FormPart *p = transfer->parts; p;) {
        // Read before the free, as the link lies in the block being released; the part's texts go
        // with that same block.
        FormPart *next = p->next;
        if (p->file)
            file_Close(p->file);
        std::free(p);
        p = next;
    }
    transfer->parts = transfer->currentPart = nullptr;
}

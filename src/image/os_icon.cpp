// The default window icon block and the icon library's platform hooks.
#include "image/os_icon.h"

#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "image/icon.h"

namespace {

// Builds the window icon data once and serves it in two shapes. os_GetDefaultIconData fills one
// block, size after size, from the application's own image or else a decoded built-in picture, and
// keeps it in g_iconBlock for later calls. os_GetDefaultIconImages copies that block into a new
// list, so the list does not depend on the block afterwards. os_FreeWindowIconData, which the
// library's end hook calls, drops the block, and the next request builds it again.
uint32_t *g_iconBlock = nullptr;

// Decodes one built-in picture into size x size ARGB words at out; false when it fails or has
// another size.
bool decodeBuiltin(const OsBuiltinIcon &icon, uint32_t *out)
{
    // The file functions open by name, so the bytes in memory are registered and reached through a
    // chunk name. From here on each path must come to the unregister call at the end.
    if (!file_RegisterMemoryBlock(icon.png, icon.length))
        return false;
    bool ok = false;
    char name[FILE_CHUNKNAME_SIZE];
    if (file_MakeChunkName("icon.png", name, sizeof name, const_cast<unsigned char *>(icon.png), 0, icon.length, 0,
                           nullptr)) {
        if (FileHandle *f = file_Open(name, FILEMODE_READ, nullptr, nullptr)) {
            // The built-in readers first, then the system's decoder.
            for (int32_t mode = 1; mode <= 2 && !ok; mode++) {
                ImageLoadOptions options{};
                options.transparentColour = -1;
                DecodedImage *image = nullptr;
                int32_t w = 0, h = 0;
                // The first reader may have moved the file position, so each try starts from the
                // beginning.
                file_Seek(f, 0, SEEK_BEGINNING);
                if (fmt_LoadImageFile(f, mode, &options, &image, &w, &h) == 0 && image) {
                    const auto *pixels = static_cast<const uint32_t *>(fmt_GetDecodedPixels(image));
                    if (pixels && w == icon.size && h == icon.size) {
                        const size_t n = size_t(w) * size_t(h);
                        // Without an alpha channel the top byte is set to opaque: 0x00123456
                        // becomes 0xFF123456.
                        for (size_t i = 0; i < n; i++)
                            out[i] = options.hasAlpha ? pixels[i] : (pixels[i] | 0xFF000000u);
                        ok = true;
                    }
                }
                fmt_FreeDecodedImage(image);
                os_Free(options.palette);
            }
            file_Close(f);
        }
    }
    file_UnregisterMemoryBlock(icon.png);
    return ok;
}

}  // namespace

const uint32_t *os_GetDefaultIconData()
{
    if (g_iconBlock)
        return g_iconBlock;
    auto *block = static_cast<uint32_t *>(os_Alloc(OS_DEFAULTICON_WORDS * 4, 0));
    if (!block)
        return nullptr;
    uint32_t *p = block;
    for (const OsBuiltinIcon &icon : os_BuiltinIcons) {
        const int32_t s = icon.size;
        p[0] = uint32_t(s);
        p[1] = uint32_t(s);
        const IconImage *own = icon_FindApplicationImage(s, s);
        // An application image of another depth or without pixels is passed over for the built-in
        // one.
        if (own && own->depth == 32 && own->pixels) {
            std::memcpy(p + 2, own->pixels, size_t(s) * size_t(s) * 4);
        } else if (!decodeBuiltin(icon, p + 2)) {
            // One failed size drops the whole block. g_iconBlock stays null, so a later call tries
            // again.
            os_Free(block);
            return nullptr;
        }
        // Two words of size, then the pixels: 16 x 16 advances by 2 + 256 = 258 words.
        p += 2 + size_t(s) * size_t(s);
    }
    g_iconBlock = block;
    return g_iconBlock;
}

IconImageNode *os_GetDefaultIconImages()
{
    const uint32_t *block = os_GetDefaultIconData();
    if (!block)
        return nullptr;
    IconImageNode *head = nullptr, **tail = &head;
    const uint32_t *p = block;
    for (uint32_t i = 0; i < OS_DEFAULTICON_COUNT; i++) {
        const int32_t w = int32_t(p[0]), h = int32_t(p[1]);
        const uint32_t bytes = uint32_t(w) * uint32_t(h) * 4;
        auto *node = static_cast<IconImageNode *>(os_Alloc(sizeof(IconImageNode), 1));
        void *pixels = node ? os_Alloc(bytes, 0) : nullptr;
        if (!pixels) {
            // This node is not linked yet, so it is freed apart from the finished nodes in the
            // list.
            os_Free(node);
            icon_FreeImageList(head);
            return nullptr;
        }
        std::memcpy(pixels, p + 2, bytes);
        node->image = IconImage{pixels, w, h, 0, nullptr, -1, 32};
        *tail = node;
        tail = &node->next;
        p += 2 + size_t(w) * size_t(h);
    }
    return head;
}

void os_FreeWindowIconData()
{
    os_Free(g_iconBlock);
    g_iconBlock = nullptr;
}

int32_t icon_PlatformInit()
{
    return 0;
}
void icon_PlatformFree()
{
    os_FreeWindowIconData();
}

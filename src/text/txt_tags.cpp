// Format tags: "[b]", "[/i]", "[color=$FF0000]", "[shadow=#RED,4,#SHDWSOUTH]" ... Blanks and tabs
// may stand after the "[", around "/", "=" and ",", and before the "]".
#include "text/txt_tags.h"

#include <cstring>

#include "core/player/plr_options.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm_ops.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char *skipBlanks(const char *p)
{
    // The terminating NUL is no blank, so the loop ends inside the string.
    while (isBlank(*p))
        ++p;
    return p;
}

enum TagWord { TAG_COLOR, TAG_BULLETCOLOR, TAG_BULLETPEN, TAG_PEN, TAG_SHADOW, TAG_EDGE, TAG_BORDER };

// The order decides between words that share a beginning.
constexpr struct {
    const char *name;
    TagWord word;
} kWords[] = {
    {"color", TAG_COLOR},   {"bulletcolor", TAG_BULLETCOLOR}, {"bulletpen", TAG_BULLETPEN}, {"pen", TAG_PEN},
    {"shadow", TAG_SHADOW}, {"edge", TAG_EDGE},               {"border", TAG_BORDER},
};

// Compares over the word's own length, so what follows it is the caller's to judge.
bool startsWithWord(const char *p, const char *word)
{
    // Only the text is lowered, so a table word has to be written in lower case to match. The end
    // of the text is tested before the comparison, and a text shorter than the word fails there.
    for (; *word; ++p, ++word)
        if (!*p || chr_ToLower(uint8_t(*p)) != uint32_t(*word))
            return false;
    return true;
}

}  // namespace

// Reads one value and leaves in *used the bytes it took. The number passes through 64 bits on its
// way to 32: 4294901760 comes back as -65536, and the cast to uint32_t in txt_ReadTag makes it
// 0xFFFF0000 again.
int32_t txt_ParseTagValue(VMState *vm, const char *text, uint32_t *used, int32_t *err)
{
    *used = 0;
    *err = 0;
    double number = 0;
    if (*text == '#') {
        const char *string = nullptr;
        if (int32_t e = aux_ResolveConstant(vm, text, used, &string, &number)) {
            *err = e;
            return 0;
        }
        // A constant may hold a string, which no tag accepts as a value; a quoted literal is
        // refused the same way below.
        if (string) {
            *err = ERR_VALUEEXPECTED;
            return 0;
        }
    } else if (*text == '"') {
        *err = ERR_VALUEEXPECTED;
        return 0;
    } else {
        uint32_t e = 0;
        number = util_StrToNumber(text, used, &e);
        if (e) {
            *err = int32_t(e);
            return 0;
        }
    }
    // 0xRRGGBB and 0xAARRGGBB values keep their bits.
    return int32_t(uint32_t(uint64_t(vm_TruncInt64(number))));
}

// Tries the one-letter tags first, then the word table, then the arguments. The style is changed
// before the closing "]" is checked, so an error can leave a changed state behind, and *used is
// written only on success.
int32_t txt_ReadTag(TagState *s, const char *text, uint32_t *used)
{
    const char *p = skipBlanks(text);
    bool closing = false;
    if (*p == '/') {
        closing = true;
        p = skipBlanks(p + 1);
    }
    TextStyle *style = s->style;
    const uint32_t first = chr_ToLower(uint8_t(*p));
    if (first == 'i' || first == 'u' || first == 'b') {
        const char next = p[1];
        // The letter is a tag of its own only when a blank, the "]" or the end of the text
        // follows; otherwise it may begin a longer word.
        if (isBlank(next) || next == ']' || next == 0) {
            const uint32_t bit = first == 'i' ? ITALIC : first == 'u' ? UNDERLINED : BOLD;
            if (closing)
                style->flags &= ~bit;
            else
                style->flags |= bit;
            p = skipBlanks(p + 1);
            if (*p != ']')
                return ERR_SQBRACKETCLOSE;
            *used = uint32_t(p + 1 - text);
            return 0;
        }
        // Of the table words only the bullet words and "border" start with one of these three
        // letters, so "bu" and "bo" go on to the table and the rest fails here.
        const uint32_t lower = chr_ToLower(uint8_t(next));
        if (first != 'b' || (lower != 'u' && lower != 'o'))
            return ERR_UNKTEXTFMT;
    }
    int32_t found = -1;
    for (const auto &w : kWords)
        if (startsWithWord(p, w.name)) {
            found = w.word;
            // The word may still run on in the text: "[shadowx]" matches here and fails later,
            // because "x" is neither "=" nor "]".
            p += std::strlen(w.name);
            break;
        }
    if (found < 0)
        return ERR_UNKTEXTFMT;
    s->effectTagsUsed = 1;
    const TagWord word = TagWord(found);

    if (closing) {
        switch (word) {
        case TAG_COLOR:
        case TAG_PEN:
            // An empty stack means that nothing is open to be closed.
            if (s->colorDepth == 0)
                return ERR_TEXTSYNTAX;
            // Pens and colours share one stack, and paletteRules alone says which of them an entry
            // is. It must therefore not change while entries are on the stack.
            if (s->paletteRules)
                style->pen = s->colorStack[--s->colorDepth];
            else
                style->color = s->colorStack[--s->colorDepth];
            break;
        case TAG_SHADOW:
            style->flags &= ~SHADOW;
            break;
        case TAG_EDGE:
        case TAG_BORDER:
            style->flags &= ~EDGE;
            break;
        // The bullet words push nothing and set no flag, so they have no closing form.
        default:
            return ERR_TEXTSYNTAX;
        }
        while (*p == ' ')
            ++p;
        if (*p != ']')
            return ERR_SQBRACKETCLOSE;
        *used = uint32_t(p + 1 - text);
        return 0;
    }

    if (s->paletteRules && (word == TAG_COLOR || word == TAG_BULLETCOLOR))
        return ERR_NOPALETTEMODE;
    if (!s->paletteRules && (word == TAG_PEN || word == TAG_BULLETPEN))
        return ERR_PALETTEMODE;

    p = skipBlanks(p);
    int32_t values[3];
    int32_t count = 0;
    // Shadow takes colour, size and direction, the edge words colour and size, the others one
    // value. This limit also keeps count within values[3].
    const int32_t most = word == TAG_SHADOW ? 3 : (word == TAG_EDGE || word == TAG_BORDER) ? 2 : 1;
    if (*p == '=') {
        p = skipBlanks(p + 1);
        for (;;) {
            uint32_t n = 0;
            int32_t err = 0;
            values[count++] = txt_ParseTagValue(s->vm, p, &n, &err);
            if (err)
                return err;
            p = skipBlanks(p + n);
            // A comma after the last permitted value is left unread, so "[color=1,2]" ends in the
            // bracket error below.
            if (count == most || *p != ',')
                break;
            p = skipBlanks(p + 1);
        }
    } else if (word != TAG_SHADOW && word != TAG_EDGE && word != TAG_BORDER) {
        // Shadow, edge and border may stand bare and then switch on with the current settings; the
        // other words mean nothing without a value.
        return ERR_TEXTARG;
    }

    switch (word) {
    case TAG_COLOR:
    case TAG_PEN:
        // The stack belongs to the caller and does not grow, so its room is checked before the old
        // value is pushed.
        if (s->colorDepth >= s->colorCapacity)
            return ERR_INTERNAL;
        if (word == TAG_PEN) {
            s->colorStack[s->colorDepth++] = style->pen;
            style->pen = uint32_t(values[0]);
        } else {
            s->colorStack[s->colorDepth++] = style->color;
            style->color = uint32_t(values[0]);
        }
        break;
    case TAG_BULLETCOLOR:
        style->bulletColor = uint32_t(values[0]);
        s->bulletChanged = 1;
        break;
    case TAG_BULLETPEN:
        style->bulletPen = uint32_t(values[0]);
        s->bulletChanged = 1;
        break;
    case TAG_SHADOW: {
        // Without a size the current one stays, whatever it is.
        const int32_t size = count > 1 ? values[1] : style->shadowSize;
        // Only a size written in the tag is checked, and before anything in the style changes.
        if (count > 1 && (size < 1 || size > 64))
            return ERR_WRONGUSAGE;
        if (count > 0) {
            if (s->paletteRules)
                style->shadowPen = uint32_t(values[0]);
            else
                style->shadowColor = uint32_t(values[0]);
        }
        style->shadowSize = size;
        if (count > 2)
            style->shadowDir = values[2] & 0xFF;
        style->flags |= SHADOW;
        break;
    }
    case TAG_EDGE:
    case TAG_BORDER: {
        // As with the shadow, a missing size keeps the current one; a written one must be 1 to 8.
        const int32_t size = count > 1 ? values[1] : style->borderSize;
        if (count > 1 && (size < 1 || size > 8))
            return ERR_WRONGUSAGE;
        if (count > 0) {
            if (s->paletteRules)
                style->borderPen = uint32_t(values[0]);
            else
                style->borderColor = uint32_t(values[0]);
        }
        style->borderSize = size;
        style->flags |= EDGE;
        break;
    }
    }
    if (*p != ']')
        return ERR_SQBRACKETCLOSE;
    *used = uint32_t(p + 1 - text);
    return 0;
}

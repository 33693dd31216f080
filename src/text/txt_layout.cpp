// Text layout: a text with its format tags becomes runs of one style at positions, with line
// breaks, word wrap, tab stops and nested lists with their bullets. Nothing is drawn here.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"
#include "text/font.h"
#include "text/txt.h"
#include "text/txt_runs.h"
#include "text/txt_tags.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

uint32_t engineStyle(const TextStyle *style)
{
    return style->flags & (BOLD | ITALIC | UNDERLINED | ANTIALIAS);
}

// What bold, italic, shadow and edge add to the font manager's measure.
void addStyleReach(TextMetrics *m, FontHandle *font, const TextStyle *style);

// Symbol bullets (kinds 1 to 7 and 23), each a character and a blank.
const char *const kBulletsLatin1[8] = {"- ", "\xD7 ", "* ", "\xB7 ", "- ", "\xBB ", "- ", "- "};
const char *const kBulletsLatin1Utf8[8] = {"- ", "\xC3\x97 ", "* ", "\xC2\xB7 ", "- ", "\xC2\xBB ", "- ", "- "};
const char *const kBulletsUnicode[8] = {"- ",           "\xC3\x97 ",     "\xE2\x80\xA2 ", "\xE2\x96\xAA ",
                                        "\xE2\x9C\x93 ", "\xE2\x80\xA3 ", "\xE2\x97\x86 ", "\xE2\x97\xA6 "};

bool isSymbolBullet(int32_t kind)
{
    return (kind >= BULLET_DASH && kind <= BULLET_DIAMOND) || kind == BULLET_HOLLOWCIRCLE;
}

bool isNumbered(int32_t kind)
{
    return kind >= BULLET_NUMERIC && kind <= BULLET_UROMANDOUBLE;
}

const char *symbolBullet(int32_t kind, Encoding encoding, const FontHandle *font)
{
    const int32_t slot = kind == BULLET_HOLLOWCIRCLE ? 7 : kind - 1;
    if (encoding != ENCODING_UTF8)
        return kBulletsLatin1[slot];
    // These fonts carry ISO-8859-1 glyphs only.
    const bool latin1Font =
        font && (font->kind == FONTKIND_AMIGA || font->kind == FONTKIND_AMIGACOLOR || font->kind == FONTKIND_BRUSH);
    return latin1Font ? kBulletsLatin1Utf8[slot] : kBulletsUnicode[slot];
}

// The label of a numbered or character bullet, made at its first use.
int32_t findLabel(BulletLabel **labels, int32_t kind, int32_t counter, BulletLabel **out)
{
    for (BulletLabel *l = *labels; l; l = l->next)
        if (l->kind == kind && l->counter == counter) {
            *out = l;
            return 0;
        }
    auto *l = static_cast<BulletLabel *>(os_Alloc(sizeof(BulletLabel), 1));
    if (!l)
        return ERR_MEM;
    l->kind = kind;
    l->counter = counter;
    if (isNumbered(kind)) {
        txt_FormatListNumber(kind, counter, l->text, sizeof l->text);
    } else {
        chr_Utf8Encode(l->text, uint32_t(kind));
        const size_t n = std::strlen(l->text);
        l->text[n] = ' ';
        l->text[n + 1] = 0;
    }
    l->next = *labels;
    *labels = l;
    *out = l;
    return 0;
}

void appendRoman(char *out, uint32_t &len, uint32_t size, int32_t n, bool upper)
{
    static const struct {
        int32_t value;
        const char *text;
    } kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                  {40, "xl"},  {10, "x"},   {9, "ix"},   {5, "v"},    {4, "iv"},  {1, "i"}};
    for (const auto &r : kRoman)
        while (n >= r.value) {
            n -= r.value;
            for (const char *t = r.text; *t && len + 1 < size; ++t)
                out[len++] = upper ? char(*t - 'a' + 'A') : *t;
            if (len + 1 >= size)
                return;
        }
}

// The style a bullet is drawn in.
TextStyle bulletStyle(const TextStyle &current)
{
    TextStyle s = current;
    s.color = current.bulletColor;
    s.pen = current.bulletPen;
    s.flags &= ~(BOLD | ITALIC | UNDERLINED);
    return s;
}

bool paletteRulesApply(int32_t paletteMode)
{
    return paletteMode != PALETTEMODE_REMAP && txt_IsPaletteOutput();
}

// Appends to an owned table of the record, growing it by doubling from what this layout found.
struct Recorder {
    int32_t **table;
    int32_t *count;
    int32_t capacity;
    int32_t add(int32_t value)
    {
        if (!*table)
            return 0;
        if (*count >= capacity) {
            const int32_t grown = capacity < 8 ? 8 : capacity * 2;
            auto *t = static_cast<int32_t *>(os_Alloc(uint32_t(grown) * sizeof(int32_t), 0));
            if (!t)
                return ERR_MEM;
            if (*count > 0)
                std::memcpy(t, *table, size_t(*count) * sizeof(int32_t));
            os_Free(*table);
            *table = t;
            capacity = grown;
        }
        (*table)[(*count)++] = value;
        return 0;
    }
};

bool isUtf8Zwsp(const char *p)
{
    return uint8_t(p[0]) == 0xE2 && uint8_t(p[1]) == 0x80 && uint8_t(p[2]) == 0x8B;
}

bool isUtf8SoftHyphen(const char *p)
{
    return uint8_t(p[0]) == 0xC2 && uint8_t(p[1]) == 0xAD;
}

struct Layout {
    VMState *vm;
    TextDrawData *data;
    const char *text;
    char *out;
    Encoding encoding;
    int32_t spacing;
    int32_t align;
    int32_t wrapWidth;
    uint32_t replayBreaks, replayTabs, tabsAsBlanks, noTags;
    TextRunList runs{nullptr, nullptr};
    BulletLabel **labels;
    TagState tags{};
    TextStyle style{};             // current
    FontHandle *font = nullptr;    // the base style's
    int32_t lineHeight = 0;
    int32_t blankWidth = 0;

    int32_t x = 0, y = 0, extent = 0;
    int32_t lineStart = 0;         // where wrapped lines begin
    int32_t stayX = 0;             // the x at which a too long word stays; INT_MIN: none
    int32_t w = 0;                 // bytes written to out
    int32_t pending = 0;           // where the text not yet made into a run begins
    uint32_t forcedStart = 1;      // the next run is a word start
    bool afterSeparator = true;
    int32_t wordStartAt = -1;      // out position of the newest word that followed a separator
    bool inWord = false;
    int32_t wordBegin = 0;         // out position of the current word or piece
    TextRun *wordFirstRun = nullptr;  // first run holding a part of the current piece
    bool wholeWordRuns = false;    // some piece of the current word became a run
    int32_t wordNumber = 0;
    int32_t breakPos = 0, tabPos = 0;
    Recorder breaks{}, tabs{};

    // Lists.
    int32_t item = 0;
    int32_t depth = 0, prevDepth = 0, openDepth = 0, subLists = 0;
    bool bulletPlaced = false;
    bool lineStarted = false;      // a byte other than a leading tab was met on the line
    int32_t lineOffset = 0;        // text offset of the current line
    int32_t counter[TXT_LISTSLOTS]{};
    int32_t styleIndex[TXT_LISTSLOTS]{};
    int32_t labelWidth[TXT_LISTSLOTS]{};  // -1 not known yet
    TextRun *lastBullet = nullptr;

    int32_t measure(const char *s, int32_t length, const TextStyle &st, TextMetrics *m)
    {
        return txt_MeasureStyledText(s, length, spacing, encoding, m, &st);
    }

    // The pending text measured up to prefixEnd (while it began at prefixStart, in
    // prefixStyle): the font manager's width and max x. Pending text of one style grows word by
    // word, so a word end measures only what was added.
    int32_t prefixStart = -1, prefixEnd = -1;
    int32_t prefixWidth = 0, prefixMaxX = 0;
    TextStyle prefixStyle{};

    // The pending text (with a "-" behind it for a piece ending at a soft hyphen), measured in
    // the current style.
    int32_t measurePending(bool hyphen, TextMetrics *m)
    {
        // out has room behind the pending text: a soft hyphen is two bytes never copied.
        if (hyphen)
            out[w] = '-';
        const int32_t end = w + (hyphen ? 1 : 0);
        FontHandle *f = style.font ? style.font : font;
        const bool cached = prefixStart == pending && prefixEnd > pending &&
                            std::memcmp(&prefixStyle, &style, sizeof style) == 0;
        // TrueType advances are per glyph with the kerning of the pair that follows: measured
        // again from the prefix's last character, the sums are the whole text's, exactly. That
        // character is kept to printable ASCII so that both encodings step back one byte.
        const uint8_t last = cached ? uint8_t(out[prefixEnd - 1]) : 0;
        if (!f)
            return measure(out + pending, end - pending, style, m);
        if (f->kind != FONTKIND_TRUETYPE || !cached || last <= ' ' || last >= 0x7F) {
            if (int32_t e = font_MeasureText(f, out + pending, end - pending, engineStyle(&style), spacing, encoding,
                                             m, nullptr))
                return e;
            if (!hyphen)
                remember(m->width, m->maxX);
            addStyleReach(m, f, &style);
            return 0;
        }
        TextMetrics one, tail;
        if (int32_t e = font_MeasureText(f, out + prefixEnd - 1, 1, engineStyle(&style), spacing, encoding, &one,
                                         nullptr))
            return e;
        if (int32_t e = font_MeasureText(f, out + prefixEnd - 1, end - prefixEnd + 1, engineStyle(&style), spacing,
                                         encoding, &tail, nullptr))
            return e;
        const int32_t offset = prefixWidth - one.width;
        *m = tail;
        m->width = offset + tail.width;
        m->maxX = std::max(prefixMaxX, offset + tail.maxX);
        m->minX = 0;
        addStyleReach(m, f, &style);
        if (!hyphen)
            remember(m->width, std::max(prefixMaxX, offset + tail.maxX));
        return 0;
    }

    void remember(int32_t width, int32_t maxX)
    {
        prefixStart = pending;
        prefixEnd = w;
        prefixWidth = width;
        prefixMaxX = maxX;
        prefixStyle = style;
    }

    void grow(const TextRun *r)
    {
        const int32_t reach = r->x + r->metrics.inkWidth + r->metrics.effectRight;
        if (reach > extent)
            extent = reach;
    }

    // The pending text up to end becomes a run in the given style.
    int32_t makeRun(int32_t end, const TextStyle &st, uint32_t endsLine, uint32_t softHyphen)
    {
        uint32_t flag = forcedStart || pending == wordStartAt ? 1 : 0;
        TextRun *r = nullptr;
        if (int32_t e = txt_AddRun(x, y, out + pending, out + end, 0, 0, &st, &runs, labels, &r, spacing, encoding,
                                   &flag, listItem(), softHyphen))
            return e;
        forcedStart = 0;
        r->endsLine = endsLine;
        x += r->metrics.width;
        grow(r);
        if (inWord && end > wordBegin) {
            if (!wordFirstRun)
                wordFirstRun = r;
            wholeWordRuns = true;
        }
        pending = end;
        return 0;
    }

    int32_t listItem() const { return data->listMode ? item : 0; }

    void newLine()
    {
        y += lineHeight + data->lineSpacing;
        x = lineStart;
        stayX = lineStart;
        extent = 0;
        forcedStart = 1;
    }

    // The decision at the end of a word or of a piece ending at a soft hyphen.
    int32_t endWord(bool hyphen)
    {
        const int32_t number = wordNumber++;
        bool move = false;
        if (replayBreaks) {
            if (data->breakWords && breakPos < data->breakCount && data->breakWords[breakPos] == number) {
                move = true;
                ++breakPos;
            }
        } else if (wrapWidth != 0) {
            int32_t reach = extent;
            if (w > pending || hyphen) {
                TextMetrics m;
                if (int32_t e = measurePending(hyphen, &m))
                    return e;
                if (x + m.inkWidth + m.effectRight > reach)
                    reach = x + m.inkWidth + m.effectRight;
            }
            if (reach > wrapWidth) {
                move = true;
                if (int32_t e = breaks.add(number))
                    return e;
            }
        }
        if (!move)
            return 0;
        if (!wordFirstRun && pending == wordBegin && x == stayX)
            return 0;
        if (!wordFirstRun) {
            if (wordBegin > pending)
                if (int32_t e = makeRun(wordBegin, style, 0, 0))
                    return e;
            newLine();
            return 0;
        }
        // The word's parts already made into runs go down with it.
        TextRun *first = wordFirstRun;
        if (first->text < out + wordBegin) {
            const int32_t head = int32_t(out + wordBegin - first->text);
            auto *tail = static_cast<TextRun *>(os_Alloc(sizeof(TextRun), 1));
            if (!tail)
                return ERR_MEM;
            *tail = *first;
            tail->next = first->next;
            first->next = tail;
            if (runs.last == first)
                runs.last = tail;
            if (int32_t e = txt_FillRun(tail, 0, 0, out + wordBegin, first->text + first->length, 0, 0, &first->style,
                                        spacing, encoding, labels))
                return e;
            if (int32_t e = txt_FillRun(first, first->x, first->y, first->text, first->text + head, 0, 0,
                                        &first->style, spacing, encoding, labels))
                return e;
            tail->softHyphen = 0;
            tail->endsLine = 0;
            first = tail;
        }
        newLine();
        first->wordStart = 1;
        forcedStart = 0;
        for (TextRun *r = first; r; r = r->next) {
            r->x = x;
            r->y = y;
            x += r->metrics.width;
            grow(r);
        }
        wordFirstRun = first;
        return 0;
    }

    // A byte that begins a word.
    int32_t beginWord()
    {
        if (data->listMode && !bulletPlaced)
            if (int32_t e = placeBullet())
                return e;
        inWord = true;
        wordBegin = w;
        wordFirstRun = nullptr;
        wholeWordRuns = false;
        if (afterSeparator)
            wordStartAt = w;
        afterSeparator = false;
        return 0;
    }

    int32_t finishWord()
    {
        if (!inWord)
            return 0;
        int32_t e = endWord(false);
        inWord = false;
        wordFirstRun = nullptr;
        return e;
    }

    // Depth of the line that starts at offset: its leading tabs.
    int32_t lineDepth(int32_t offset) const
    {
        int32_t d = 0;
        while (text[offset + d] == '\t')
            ++d;
        return d;
    }

    int32_t style31(int32_t d) const
    {
        const int32_t s = styleIndex[d];
        return s > TXT_LISTSLOTS - 1 ? TXT_LISTSLOTS - 1 : s;
    }

    int32_t placeBullet()
    {
        bulletPlaced = true;
        if (depth < openDepth) {
            for (int32_t d = depth + 1; d < TXT_LISTSLOTS; ++d) {
                counter[d] = 0;
                labelWidth[d] = -1;
            }
            openDepth = depth;
        }
        if (item > 0)
            y += data->listSpacing[depth > prevDepth ? style31(prevDepth) : style31(depth)];
        const int32_t kind = data->listBullet[style31(depth)];
        const TextStyle bs = bulletStyle(style);
        if (isNumbered(kind) && labelWidth[depth] < 0) {
            // Every item of this list at this depth starts its text at the widest label's end.
            int32_t widest = 0, n = counter[depth];
            for (int32_t offset = lineOffset;;) {
                const int32_t d = lineDepth(offset);
                if (d < depth)
                    break;
                if (d == depth) {
                    BulletLabel *l = nullptr;
                    if (int32_t e = findLabel(labels, kind, n++, &l))
                        return e;
                    TextMetrics m;
                    if (int32_t e = measure(l->text, int32_t(std::strlen(l->text)), bs, &m))
                        return e;
                    if (m.width > widest)
                        widest = m.width;
                }
                const char *next = std::strchr(text + offset, '\n');
                if (!next)
                    break;
                offset = int32_t(next - text) + 1;
            }
            labelWidth[depth] = widest;
        }
        if (kind != BULLET_NONE) {
            uint32_t flag = forcedStart;
            TextRun *r = nullptr;
            if (int32_t e = txt_AddRun(x, y, nullptr, nullptr, kind, counter[depth], &bs, &runs, labels, &r, spacing,
                                       encoding, &flag, item, 0))
                return e;
            forcedStart = 0;
            lastBullet = r;
            grow(r);
            if (isNumbered(kind)) {
                ++counter[depth];
                x += labelWidth[depth];
            } else {
                x += r->metrics.width;
            }
        }
        lineStart = x;
        stayX = x;
        return 0;
    }

    // A leading tab of a list item: one level deeper.
    int32_t deepen()
    {
        ++depth;
        if (depth >= TXT_LISTSLOTS)
            return ERR_INTERNAL;
        if (depth > openDepth) {
            counter[depth] = data->listOffset[depth];
            labelWidth[depth] = -1;
            styleIndex[depth] = data->simpleList ? depth : ++subLists;
            openDepth = depth;
        }
        x += data->listIndent[style31(depth)] * blankWidth;
        return 0;
    }

    int32_t tab()
    {
        if (w > pending)
            if (int32_t e = makeRun(w, style, 0, 0))
                return e;
        int32_t choice = -2;
        if (replayTabs && data->tabChoices && tabPos < data->tabChoiceCount) {
            choice = data->tabChoices[tabPos++];
            // A stop that is no longer there is chosen again.
            if (choice < -1 || choice >= data->tabCount)
                choice = -2;
        }
        const bool record = !replayTabs;
        if (choice == -2) {
            choice = -1;
            for (int32_t i = 0; i < data->tabCount && i < TXT_MAXTABS; ++i)
                if (data->tabStops[i] > data->leftMargin + x) {
                    if (wrapWidth == 0 || wrapWidth > data->tabStops[i])
                        choice = i;
                    break;
                }
            if (record)
                if (int32_t e = tabs.add(choice))
                    return e;
        }
        if (choice < 0) {
            lineStart = 0;
            newLine();
            x = 0;
        } else {
            x = data->tabStops[choice] - data->leftMargin;
        }
        forcedStart = 1;
        return 0;
    }

    int32_t lineFeed()
    {
        if (data->listMode && !bulletPlaced)
            if (int32_t e = placeBullet())
                return e;
        if (w > pending)
            if (int32_t e = makeRun(w, style, 1, 0))
                return e;
        y += lineHeight + data->lineSpacing;
        x = 0;
        lineStart = 0;
        stayX = 0;
        extent = 0;
        forcedStart = 1;
        if (data->listMode) {
            prevDepth = depth;
            depth = 0;
            ++item;
            bulletPlaced = false;
        }
        return 0;
    }

    // A soft hyphen inside a word: the piece before it wraps like a word of its own.
    int32_t softHyphen()
    {
        const bool nothingPending = w == pending;
        if (nothingPending && !wholeWordRuns)
            return 0;
        if (wholeWordRuns && runs.last && runs.last->y != y)
            return 0;
        if (int32_t e = endWord(true))
            return e;
        if (w > pending || nothingPending) {
            if (int32_t e = makeRun(w, style, 0, 1))
                return e;
        }
        wordBegin = w;
        wordFirstRun = nullptr;
        return 0;
    }

    int32_t checkList()
    {
        int32_t prevTabs = 0, lines = 1;
        bool start = true;
        int32_t tabsHere = 0;
        for (const char *p = text;; ++p) {
            if (*p == '\t') {
                if (!start)
                    return ERR_WRONGUSAGE;
                ++tabsHere;
                continue;
            }
            if (start && tabsHere > prevTabs + 1)
                return ERR_WRONGUSAGE;
            if (!*p)
                break;
            if (*p == '\n') {
                ++lines;
                prevTabs = tabsHere;
                tabsHere = 0;
                start = true;
                continue;
            }
            start = false;
        }
        data->frameCount = lines + (data->frameMode == FRAMEMODE_SINGLE ? 1 : 0);
        if (data->frame >= data->frameCount)
            return ERR_ANIMFRAME;
        for (int32_t d = 0; d < TXT_LISTSLOTS; ++d)
            labelWidth[d] = -1;
        counter[0] = data->listOffset[0];
        return 0;
    }

    int32_t scan()
    {
        const bool utf8 = encoding == ENCODING_UTF8;
        for (int32_t i = 0;;) {
            const char c = text[i];
            if (c == 0)
                break;
            if (data->listMode && c == '\t' && !lineStarted) {
                if (int32_t e = deepen())
                    return e;
                ++i;
                continue;
            }
            if (c != '\n')
                lineStarted = true;
            const bool blank = c == ' ' || (c == '\t' && tabsAsBlanks);
            if (c == '\n' || c == '\r' || blank || c == '\t') {
                if (int32_t e = finishWord())
                    return e;
                if (c == '\n') {
                    if (int32_t e = lineFeed())
                        return e;
                    lineStarted = false;
                    lineOffset = i + 1;
                    afterSeparator = true;
                } else if (blank) {
                    if (align == JUSTIFIED) {
                        if (w > pending)
                            if (int32_t e = makeRun(w, style, 0, 0))
                                return e;
                        x += blankWidth;
                    } else {
                        out[w++] = ' ';
                    }
                    afterSeparator = true;
                } else if (c == '\t') {
                    if (int32_t e = tab())
                        return e;
                    afterSeparator = true;
                }
                ++i;
                continue;
            }
            if (utf8 && isUtf8Zwsp(text + i)) {
                if (int32_t e = finishWord())
                    return e;
                i += 3;
                continue;
            }
            if (utf8 && isUtf8SoftHyphen(text + i)) {
                while (isUtf8SoftHyphen(text + i))
                    i += 2;
                if (inWord && text[i] && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r' &&
                    !isUtf8Zwsp(text + i))
                    if (int32_t e = softHyphen())
                        return e;
                continue;
            }
            if (!inWord)
                if (int32_t e = beginWord())
                    return e;
            if (!noTags && c == ']') {
                if (text[i + 1] != ']')
                    return ERR_TEXTSYNTAX;
                out[w++] = ']';
                i += 2;
                continue;
            }
            if (!noTags && c == '[') {
                if (text[i + 1] == '[') {
                    out[w++] = '[';
                    i += 2;
                    continue;
                }
                const TextStyle before = style;
                tags.bulletChanged = 0;
                uint32_t used = 0;
                if (int32_t e = txt_ReadTag(&tags, text + i + 1, &used))
                    return e;
                i += 1 + int32_t(used);
                if (std::memcmp(&before, &style, sizeof style) != 0 && w > pending)
                    if (int32_t e = makeRun(w, before, 0, 0))
                        return e;
                if (tags.bulletChanged && lastBullet) {
                    lastBullet->style.color = style.bulletColor;
                    lastBullet->style.pen = style.bulletPen;
                }
                continue;
            }
            out[w++] = c;
            ++i;
        }
        if (int32_t e = finishWord())
            return e;
        if (data->listMode && !bulletPlaced)
            if (int32_t e = placeBullet())
                return e;
        if (w > pending)
            if (int32_t e = makeRun(w, style, 0, 0))
                return e;
        return 0;
    }

    // Hyphens shown and trailing blanks cut where lines end.
    int32_t finish()
    {
        for (TextRun *r = runs.first; r && r->next; r = r->next)
            if (r->softHyphen && r->next->y != r->y) {
                std::memcpy(r->ownText, r->text, size_t(r->length));
                r->ownText[r->length] = '-';
                if (int32_t e = txt_FillRun(r, r->x, r->y, r->ownText, r->ownText + r->length + 1, 0, 0, &r->style,
                                            spacing, encoding, labels))
                    return e;
            }
        TextRun *prev = nullptr;
        for (TextRun *r = runs.first; r && r->next;) {
            TextRun *next = r->next;
            if (next->y != r->y && !r->endsLine && ((r->style.flags & UNDERLINED) || align != LEFT)) {
                int32_t n = r->length;
                while (n > 0 && r->text[n - 1] == ' ')
                    --n;
                if (n == 0 && r->length > 0) {
                    if (prev)
                        prev->next = next;
                    else
                        runs.first = next;
                    os_Free(r);
                    r = next;
                    continue;
                }
                if (n != r->length) {
                    const int32_t kind = r->bulletKind;
                    if (int32_t e = txt_FillRun(r, r->x, r->y, r->text, r->text + n, 0, 0, &r->style, spacing,
                                                encoding, labels))
                        return e;
                    r->bulletKind = kind;
                }
            }
            prev = r;
            r = next;
        }
        return 0;
    }
};

}  // namespace

void txt_FormatListNumber(int32_t kind, int32_t counter, char *buffer, uint32_t size)
{
    if (size == 0)
        return;
    char body[64];
    uint32_t len = 0;
    if (kind >= BULLET_NUMERIC && kind <= BULLET_NUMERICDOUBLE) {
        len = uint32_t(std::snprintf(body, sizeof body, "%lld", static_cast<long long>(counter) + 1));
    } else if (kind >= BULLET_LALPHA && kind <= BULLET_UALPHADOUBLE) {
        const char letter = char((kind <= BULLET_LALPHADOUBLE ? 'a' : 'A') + counter % 26);
        for (int32_t n = counter / 26 + 1; n > 0 && len + 1 < sizeof body; --n)
            body[len++] = letter;
    } else if (kind >= BULLET_LROMAN && kind <= BULLET_UROMANDOUBLE) {
        appendRoman(body, len, sizeof body, counter + 1, kind >= BULLET_UROMAN);
    }
    body[len] = 0;
    const int32_t decoration = (kind - BULLET_NUMERIC) % 3;  // dot, parenthesis, both
    std::snprintf(buffer, size, "%s%s%s", decoration == 2 ? "(" : "", body, decoration == 0 ? ". " : ") ");
}

int32_t txt_MeasureStyledText(const char *text, int32_t length, int32_t spacing, Encoding encoding,
                              TextMetrics *m, const TextStyle *style)
{
    FontHandle *font = style->font ? style->font : font_DefaultFont();
    if (!font) {
        *m = TextMetrics{};
        return ERR_WRONGUSAGE;
    }
    if (int32_t e = font_MeasureText(font, text, length, engineStyle(style), spacing, encoding, m, nullptr))
        return e;
    addStyleReach(m, font, style);
    return 0;
}

namespace {

void addStyleReach(TextMetrics *m, FontHandle *font, const TextStyle *style)
{
    const uint32_t flags = style->flags;
    if ((flags & BOLD) && !font_HasNativeStyle(font, BOLD) && !(flags & ANTIALIAS))
        m->maxX += 1;
    if ((flags & ITALIC) && !font_HasNativeStyle(font, ITALIC)) {
        m->maxX += font->baseline / 2;
        m->minX -= (font->height - font->baseline) / 2;
    }
    m->inkWidth = m->width > m->maxX + 1 ? m->width : m->maxX + 1;
    m->effectTop = m->effectBottom = m->effectLeft = m->effectRight = 0;
    if (flags & EDGE) {
        m->effectTop = m->effectLeft = -style->borderSize;
        m->effectBottom = m->effectRight = style->borderSize;
    }
    if (flags & SHADOW) {
        const int32_t d = style->shadowSize + (font_GetGlyphDepth(font) == 32 ? 10 : 0);
        int32_t dir = style->shadowDir;
        if (dir < 0 || dir > 7)
            dir = SHDWSOUTHEAST;
        if (dir == SHDWNORTHWEST || dir == SHDWNORTH || dir == SHDWNORTHEAST)
            m->effectTop -= d;
        if (dir == SHDWNORTHEAST || dir == SHDWEAST || dir == SHDWSOUTHEAST)
            m->effectRight += d;
        if (dir == SHDWSOUTHEAST || dir == SHDWSOUTH || dir == SHDWSOUTHWEST)
            m->effectBottom += d;
        if (dir == SHDWSOUTHWEST || dir == SHDWWEST || dir == SHDWNORTHWEST)
            m->effectLeft -= d;
    }
}

}  // namespace

int32_t txt_FillRun(TextRun *run, int32_t x, int32_t y, char *start, char *end, int32_t bulletKind, int32_t counter,
                    const TextStyle *style, int32_t spacing, Encoding encoding, BulletLabel **labels)
{
    run->x = x;
    run->y = y;
    run->style = *style;
    run->bulletKind = start ? 0 : bulletKind;
    if (start) {
        run->text = start;
        run->length = int32_t(end - start);
    } else if (isSymbolBullet(bulletKind)) {
        run->text = const_cast<char *>(symbolBullet(bulletKind, encoding, style->font));
        run->length = int32_t(std::strlen(run->text));
    } else {
        BulletLabel *l = nullptr;
        if (int32_t e = findLabel(labels, bulletKind, counter, &l))
            return e;
        run->text = l->text;
        run->length = int32_t(std::strlen(l->text));
    }
    run->metrics = TextMetrics{};
    if (run->length == 0)
        return 0;
    return txt_MeasureStyledText(run->text, run->length, spacing, encoding, &run->metrics, style);
}

int32_t txt_AddRun(int32_t x, int32_t y, char *start, char *end, int32_t bulletKind, int32_t counter,
                   const TextStyle *style, TextRunList *runs, BulletLabel **labels, TextRun **out, int32_t spacing,
                   Encoding encoding, uint32_t *wordStart, int32_t item, uint32_t softHyphen)
{
    if (out)
        *out = nullptr;
    const uint32_t extra = softHyphen && start ? uint32_t(end - start) + 1 : 0;
    auto *r = static_cast<TextRun *>(os_Alloc(uint32_t(sizeof(TextRun)) + extra, 1));
    if (!r)
        return ERR_MEM;
    if (runs->last)
        runs->last->next = r;
    else
        runs->first = r;
    runs->last = r;
    r->wordStart = *wordStart;
    *wordStart = 0;
    r->item = item;
    r->softHyphen = softHyphen;
    if (out)
        *out = r;
    return txt_FillRun(r, x, y, start, end, bulletKind, counter, style, spacing, encoding, labels);
}

void txt_FreeRuns(TextRun *runs)
{
    while (runs) {
        TextRun *next = runs->next;
        os_Free(runs);
        runs = next;
    }
}

void txt_FreeBulletLabels(BulletLabel *labels)
{
    while (labels) {
        BulletLabel *next = labels->next;
        os_Free(labels);
        labels = next;
    }
}

int32_t txt_LayoutText(VMState *vm, TextDrawData *data, const char *text, char *output, uint32_t *colorStack,
                       int32_t colorCapacity, uint32_t replayBreaks, uint32_t replayTabs, int32_t startX,
                       uint32_t tabsAsBlanks, int32_t wrapWidth, uint32_t noTags, int32_t align, int32_t paletteMode,
                       TextRun **runs, BulletLabel **labels, int32_t *endX, int32_t *endY, int32_t *blankWidth)
{
    Layout L;
    L.vm = vm;
    L.data = data;
    L.text = text;
    L.out = output;
    L.encoding = data->encoding;
    L.spacing = data->charSpacing;
    L.align = align;
    L.wrapWidth = wrapWidth;
    L.replayBreaks = replayBreaks;
    L.replayTabs = replayTabs;
    L.tabsAsBlanks = tabsAsBlanks;
    L.noTags = noTags;
    L.labels = labels;
    L.style = data->style;
    L.font = data->style.font ? data->style.font : font_DefaultFont();
    L.lineHeight = L.font ? L.font->height : 0;
    L.tags.vm = vm;
    L.tags.style = &L.style;
    L.tags.paletteRules = paletteRulesApply(paletteMode) ? 1 : 0;
    L.tags.colorStack = colorStack;
    L.tags.colorCapacity = colorStack ? colorCapacity : 0;
    L.x = startX;
    L.stayX = startX == 0 ? 0 : INT_MIN;
    data->effectTagsUsed = 0;
    if (!replayBreaks && data->breakWords)
        data->breakCount = 0;
    if (!replayTabs && data->tabChoices)
        data->tabChoiceCount = 0;
    L.breaks = Recorder{&data->breakWords, &data->breakCount, data->breakCount};
    L.tabs = Recorder{&data->tabChoices, &data->tabChoiceCount, data->tabChoiceCount};
    *runs = nullptr;

    int32_t e = 0;
    if (align == JUSTIFIED || data->listMode) {
        TextMetrics m;
        e = L.measure(" ", 1, data->style, &m);
        L.blankWidth = m.width;
        if (!e && blankWidth)
            *blankWidth = m.width;
    }
    if (!e && data->listMode)
        e = L.checkList();
    if (!e && (text[0] || data->listMode))
        e = L.scan();
    if (!e)
        e = L.finish();
    data->effectTagsUsed = L.tags.effectTagsUsed;
    *runs = L.runs.first;
    if (endX)
        *endX = L.x;
    if (endY)
        *endY = L.y;
    return e;
}

// The file list a drop of "text/uri-list" data becomes: names one after another, each ended by a
// NUL, an empty name after the last, in the script's character set. The data and the list lie in
// buffers of exactly their size, so AddressSanitizer sees any byte read or written beyond them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/x11/x11_xfer.h"
#include "vm/chr.h"

namespace {

struct EncodingScope {
    Encoding saved = chr_GetEncoding();
    explicit EncodingScope(Encoding e) { chr_SetEncoding(e); }
    ~EncodingScope() { chr_SetEncoding(saved); }
};

// The names of the list as the event system reads them: up to the first empty one.
std::vector<std::string> Names(const char *list, uint32_t written)
{
    std::vector<std::string> names;
    uint32_t at = 0;
    while (at < written && list[at]) {
        names.emplace_back(list + at);
        at += uint32_t(names.back().size()) + 1;
    }
    return names;
}

std::vector<std::string> Parse(const std::string &data, uint32_t *writtenOut = nullptr)
{
    const auto size = uint32_t(data.size());
    std::unique_ptr<unsigned char[]> in(new unsigned char[size ? size : 1]);
    std::memcpy(in.get(), data.data(), size);
    std::unique_ptr<char[]> list(new char[size + 2]);
    const uint32_t written = x11_BuildDropList(in.get(), size, list.get());
    EXPECT_LE(written, size + 2);
    EXPECT_EQ(list[written - 1], 0);
    if (writtenOut)
        *writtenOut = written;
    return Names(list.get(), written);
}

struct Case {
    const char *what;
    std::string data;
    Encoding encoding;
    std::vector<std::string> names;
};

TEST(DropList, DataBecomesNames)
{
    const Case cases[] = {
        {"percent blank, CR LF dropped", "file:///home/a%20b.txt\r\n", ENCODING_UTF8, {"/home/a b.txt"}},
        {"two lines without final line feed", "file:///x\nfile:///y", ENCODING_UTF8, {"/x", "/y"}},
        {"a blank line ends the list", "file:///a\n\nfile:///b\n", ENCODING_UTF8, {"/a"}},
        {"other schemes pass unchanged", "http://host/p%41q\nsmb://h/s", ENCODING_UTF8, {"http://host/pAq", "smb://h/s"}},
        {"file:// only at the start of a line", "xfile:///a\nfile:///b", ENCODING_UTF8, {"xfile:///a", "/b"}},
        {"a host part stays", "file://host/x", ENCODING_UTF8, {"host/x"}},
        {"a lone file:// is an empty name", "file://\nfile:///b", ENCODING_UTF8, {}},
        {"UTF-8 mode keeps the bytes", "file:///caf%C3%A9", ENCODING_UTF8, {"/caf\xC3\xA9"}},
        {"ISO-8859-1 mode converts", "file:///caf%C3%A9", ENCODING_ISO8859_1, {"/caf\xE9"}},
        // The conversion shortens the first name; the second must follow it directly.
        {"ISO-8859-1 with names after a shortened one", "file:///%C3%A9a\r\nfile:///%C3%BC\nfile:///c",
         ENCODING_ISO8859_1, {"/\xE9" "a", "/\xFC", "/c"}},
        {"reading stops at the first non-hex digit", "file:///a%4zb", ENCODING_UTF8, {"/a\x04" "b"}},
        {"% in the last byte stays", "file:///a%", ENCODING_UTF8, {"/a%"}},
        {"% in the last two bytes stays", "file:///a%4", ENCODING_UTF8, {"/a%4"}},
        {"nothing at all", "", ENCODING_UTF8, {}},
        {"a final line feed adds no name", "file:///x\n", ENCODING_ISO8859_1, {"/x"}},
    };
    for (const Case &c : cases) {
        EncodingScope scope(c.encoding);
        EXPECT_EQ(Parse(c.data), c.names) << c.what;
    }
}

TEST(DropList, ListEndsWithTwoNuls)
{
    EncodingScope scope(ENCODING_UTF8);
    const std::string data = "file:///x\nfile:///y";
    std::unique_ptr<char[]> list(new char[data.size() + 2]);
    const uint32_t written = x11_BuildDropList(reinterpret_cast<const unsigned char *>(data.data()),
                                               uint32_t(data.size()), list.get());
    ASSERT_EQ(written, 7u);
    EXPECT_EQ(std::memcmp(list.get(), "/x\0/y\0\0", 7), 0);
}

TEST(DropList, ConvertDropNameMovesThePosition)
{
    {
        EncodingScope scope(ENCODING_ISO8859_1);
        char list[] = "ab\0c\xC3\xA9\xC3\xA9";  // a name "c" + two UTF-8 é ends at position 8
        uint32_t pos = 8;
        list[pos] = 0;
        char *next = x11_ConvertDropName(list + 3, list, &pos);
        EXPECT_EQ(pos, 6u);
        EXPECT_EQ(next, list + 7);
        EXPECT_STREQ(list + 3, "c\xE9\xE9");
    }
    {
        EncodingScope scope(ENCODING_UTF8);
        char list[] = "c\xC3\xA9";
        uint32_t pos = 3;
        EXPECT_EQ(x11_ConvertDropName(list, list, &pos), list + 4);
        EXPECT_EQ(pos, 3u);
        EXPECT_STREQ(list, "c\xC3\xA9");
    }
    {
        // An empty name is left alone in either mode.
        EncodingScope scope(ENCODING_ISO8859_1);
        char list[] = "a\0\0";
        uint32_t pos = 2;
        EXPECT_EQ(x11_ConvertDropName(list + 2, list, &pos), list + 3);
        EXPECT_EQ(pos, 2u);
    }
}

}  // namespace

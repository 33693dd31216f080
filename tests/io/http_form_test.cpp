// Multipart forms: the checks on a script's "formdata" table, the exact body size, and uploads
// that php's built-in server parses to what it parses of the same form sent by curl -F.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_fixture.h"

using namespace httptest;

namespace {

struct Field {
    const char *key;
    char kind;  // 's' string, 'n' number, 'b' boolean
    std::string text;
};
using Entry = std::vector<Field>;

class HttpForm : public HttpTest {
protected:
    TempDir tmp;

    // Pushes a "formdata" table with the entries at first, first + 1, ...; a null entry (no
    // fields and kind 'x') stands for a string in the table instead of a table.
    void pushForm(const std::vector<Entry> &entries, int first = 0)
    {
        vm_NewTable(L);
        for (size_t i = 0; i < entries.size(); i++) {
            if (!entries[i].empty() && entries[i][0].kind == 'x') {
                vm_PushCString(L, "not a table");
            } else {
                vm_NewTable(L);
                for (const Field &f : entries[i]) {
                    vm_PushCString(L, f.key);
                    if (f.kind == 's')
                        vm_PushStringLen(L, f.text.data(), f.text.size());
                    else if (f.kind == 'n')
                        vm_PushNumber(L, 1);
                    else
                        vm_PushBoolean(L, 1);
                    vm_SetTable(L, -3);
                }
            }
            vm_RawSetIndex(L, -2, first + static_cast<int>(i));
        }
    }

    int32_t parse(const std::vector<Entry> &entries, uint64_t *size, int first = 0)
    {
        newRecord();
        http_MakeBoundary(t.get());
        const int top = vm_GetTop(L);
        pushForm(entries, first);
        err_Words().stringArg[0] = 0;
        const int32_t rc = net_ParseFormData(L, -1, t.get(), size);
        EXPECT_EQ(vm_GetTop(L), top + 1);
        vm_SetTop(L, top);
        return rc;
    }
};

TEST_F(HttpForm, FieldChecks)
{
    const std::string file = tmp.path + "/part.bin";
    writeFile(file, "file bytes");
    const Field name{"name", 's', "n"};
    const Field data{"data", 's', "value"};
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        int first;
        int32_t code;
        std::string arg;  // checked when not empty
    };
    const std::vector<Case> cases = {
        {"an entry that is no table", {{{"", 'x', ""}}}, 0, ERR_TABEXPECTED2, "formdata"},
        {"no entries", {}, 0, ERR_WRONGUSAGE, ""},
        {"entries from index 1", {{name, data}}, 1, ERR_WRONGUSAGE, ""},
        {"no name", {{data}}, 0, ERR_MISSINGFIELD, "Name"},
        {"a name that is no string", {{{"name", 'n', ""}, data}}, 0, ERR_MISSINGFIELD, "Name"},
        {"an empty name", {{{"name", 's', ""}, data}}, 0, ERR_WRONGUSAGE, ""},
        {"a file that is no string", {{name, {"file", 'b', ""}}}, 0, ERR_STRINGEXPECTED, ""},
        {"a file that cannot be read", {{name, {"file", 's', tmp.path + "/none"}}}, 0, ERR_READFILE,
         tmp.path + "/none"},
        {"a file and data", {{name, {"file", 's', file}, data}}, 0, ERR_WRONGUSAGE, ""},
        {"no data", {{name}}, 0, ERR_MISSINGFIELD, "Data"},
        {"data that is no string", {{name, {"data", 'n', ""}}}, 0, ERR_STRINGEXPECTED, ""},
        {"empty data", {{name, {"data", 's', ""}}}, 0, ERR_WRONGUSAGE, ""},
        {"a mimetype that is no string", {{name, data, {"mimetype", 'n', ""}}}, 0, ERR_STRINGEXPECTED, ""},
        {"an empty mimetype", {{name, data, {"mimetype", 's', ""}}}, 0, ERR_WRONGUSAGE, ""},
        {"a filealias that is no string", {{name, data, {"filealias", 'b', ""}}}, 0, ERR_STRINGEXPECTED, ""},
        {"an alias without a type", {{name, data, {"filealias", 's', "a.txt"}}}, 0, ERR_MISSINGFIELD, "MIMEType"},
        {"a type without an alias", {{name, data, {"mimetype", 's', "text/plain"}}}, 0, ERR_MISSINGFIELD,
         "FileAlias"},
        {"the second entry wrong", {{name, data}, {data}}, 0, ERR_MISSINGFIELD, "Name"},
        {"a value", {{name, data}}, 0, 0, ""},
        {"a value sent as a file", {{name, data, {"mimetype", 's', "t/x"}, {"filealias", 's', "a"}}}, 0, 0, ""},
        {"a file", {{name, {"file", 's', file}}}, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t size = 0;
        EXPECT_EQ(parse(c.entries, &size, c.first), c.code);
        if (!c.arg.empty()) {
            EXPECT_EQ(std::string(err_Words().stringArg), c.arg);
        }
        if (c.code == 0) {
            EXPECT_EQ(size, http_FormBodySize(t->parts, t->boundary));
        }
        release();
    }
}

TEST_F(HttpForm, PartsAndTheirDefaults)
{
    const std::string file = tmp.path + "/dir.x/report.final.pdf";
    mkdir((tmp.path + "/dir.x").c_str(), 0755);
    writeFile(file, std::string(20000, 'r'));
    uint64_t size = 0;
    const std::string longName(300, 'n');
    ASSERT_EQ(parse({{{"name", 's', "v"}, {"data", 's', std::string("a\0b", 3)}},
                     {{"name", 's', longName}, {"file", 's', file}},
                     {{"name", 's', "m"}, {"file", 's', file}, {"mimetype", 's', "text/x"}, {"filealias", 's', "f"}}},
                    &size),
              0);
    const FormPart *p = t->parts;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "v");
    EXPECT_EQ(p->contentType, nullptr);
    EXPECT_EQ(p->fileName, nullptr);
    EXPECT_EQ(p->size, 3u);
    EXPECT_EQ(std::string(static_cast<char *>(p->data), 3), std::string("a\0b", 3));
    p = p->next;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->name), longName.substr(0, 255));
    EXPECT_STREQ(p->contentType, "application/octet-stream");
    EXPECT_STREQ(p->fileName, "report.final.pdf");
    EXPECT_EQ(p->size, 20000u);
    EXPECT_NE(p->file, nullptr);
    p = p->next;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->contentType, "text/x");
    EXPECT_STREQ(p->fileName, "f");
    EXPECT_EQ(p->next, nullptr);
    // The boundary from the clock, as two eight-digit hexadecimal numbers.
    const std::string b = t->boundary;
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(b.substr(0, 20), "-----------Marivelle");
    EXPECT_EQ(b.find_first_not_of("0123456789abcdef", 20), std::string::npos);
}

TEST_F(HttpForm, ContentLengthEqualsTheBodySent)
{
    writeFile(tmp.path + "/answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    mvtest::Peer peer;
    ASSERT_TRUE(peer.start({"/usr/bin/python3", std::string(MV_SOURCE_DIR) + "/tests/io/http_peer.py", "capture",
                            tmp.path, tmp.path + "/answer"}));
    const std::string file = tmp.path + "/big.bin";
    writeFile(file, std::string(20000, 'z') + "tail");  // more than two file pieces
    uint64_t size = 0;
    ASSERT_EQ(parse({{{"name", 's', "a"}, {"data", 's', "1"}},
                     {{"name", 's', "up"}, {"file", 's', file}},
                     {{"name", 's', "m"}, {"data", 's', "mm"}, {"mimetype", 's', "t/x"}, {"filealias", 's', "al"}}},
                    &size),
              0);
    const Outcome o = fetch("http://127.0.0.1:" + std::to_string(peer.port) + "/up", {}, true);
    ASSERT_EQ(o.code, 0) << o.number;
    EXPECT_EQ(o.data, "ok");
    std::string req;
    for (int i = 0; i < 500 && (req = readFile(tmp.path + "/req0")).empty(); i++)
        usleep(10000);
    const size_t end = req.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string head = req.substr(0, end + 4), body = req.substr(end + 4);
    const std::string boundary = t->boundary;
    EXPECT_NE(head.find("\r\nContent-Type: multipart/form-data; boundary=" + boundary.substr(2) +
                        "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(body.size(), size);
    EXPECT_EQ(body, boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" + boundary +
                        "\r\nContent-Disposition: form-data; name=\"up\"; filename=\"big.bin\"\r\n"
                        "Content-Type: application/octet-stream\r\n\r\n" +
                        std::string(20000, 'z') + "tail\r\n" + boundary +
                        "\r\nContent-Disposition: form-data; name=\"m\"; filename=\"al\"\r\nContent-Type: t/x\r\n\r\n"
                        "mm\r\n" +
                        boundary + "--\r\n");
}

TEST_F(HttpForm, PhpParsesTheUploadAsItParsesCurls)
{
    const std::string root = tmp.path + "/php";
    mkdir(root.c_str(), 0755);
    writeFile(root + "/up.php",
              "<?php\n$out = [];\n"
              "foreach ($_POST as $k => $v) $out[] = \"field $k=$v\";\n"
              "foreach ($_FILES as $k => $f) $out[] = \"file $k name=\" . $f['name'] . ' type=' . $f['type'] .\n"
              "  ' size=' . $f['size'] . ' error=' . $f['error'] . ' sha1=' . sha1_file($f['tmp_name']);\n"
              "sort($out);\necho implode(\"\\n\", $out), \"\\n\";\n");
    std::string bin(150000, '\0');
    for (size_t i = 0; i < bin.size(); i++)
        bin[i] = static_cast<char>((i * 131u) ^ (i >> 7));
    writeFile(tmp.path + "/photo.raw", bin);
    writeFile(tmp.path + "/memo.txt", "memo text\r\nline two");
    const int port = freePort();
    mvtest::Peer php;
    ASSERT_TRUE(php.start({"/bin/sh", "-c",
                           "exec php -S 127.0.0.1:" + std::to_string(port) + " -t '" + root + "' >/dev/null 2>&1"}));
    const std::string u = "http://127.0.0.1:" + std::to_string(port) + "/up.php";

    uint64_t size = 0;
    ASSERT_EQ(parse({{{"name", 's', "title"}, {"data", 's', "a title & more"}},
                     {{"name", 's', "photo"}, {"file", 's', tmp.path + "/photo.raw"}},
                     {{"name", 's', "memo"},
                      {"data", 's', "memo text\r\nline two"},
                      {"mimetype", 's', "text/plain"},
                      {"filealias", 's', "memo.txt"}},
                     {{"name", 's', "typed"},
                      {"file", 's', tmp.path + "/photo.raw"},
                      {"mimetype", 's', "image/x-raw"},
                      {"filealias", 's', "renamed.raw"}}},
                    &size),
              0);
    const Outcome o = fetch(u, {}, true);
    ASSERT_EQ(o.code, 0) << o.number;
    EXPECT_EQ(o.status, 200);
    const std::string fromCurl = shell("curl -s -F 'title=a title & more' -F 'photo=@" + tmp.path +
                                       "/photo.raw;type=application/octet-stream' -F 'memo=@" + tmp.path +
                                       "/memo.txt;type=text/plain' -F 'typed=@" + tmp.path +
                                       "/photo.raw;type=image/x-raw;filename=renamed.raw' '" + u + "'");
    EXPECT_EQ(o.data, fromCurl);
    const std::string sha1 = shell("sha1sum '" + tmp.path + "/photo.raw' | cut -c1-40");
    EXPECT_NE(o.data.find("file photo name=photo.raw type=application/octet-stream size=150000 error=0 sha1=" +
                          sha1.substr(0, 40)),
              std::string::npos)
        << o.data;
    EXPECT_NE(o.data.find("field title=a title & more"), std::string::npos);
}

}  // namespace

// The dos library in a running player: file objects made, used and refused by an applet, and the
// files it leaves open closed by the player's shutdown (the player runs under the leak checker).
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using e2e::CodeCase;

TEST(DosApplet, FileObjectsInAPlayer)
{
    const std::vector<CodeCase> cases = {
        {"openfile", "1,\"f.txt\",1006", 0, "0"},
        {"writeline", "1,\"hello\"", 0, "0"},
        {"writeint", "1,4294967295,4", 0, "0"},
        {"closefile", "1", 0, "0"},
        {"closefile", "1", 0, "1179"},
        {"openfile", "2,\"f.txt\"", 0, "0"},
        {"readline", "2", 1, "0 hello"},
        {"readint", "2,4", 1, "0 4294967295"},
        {"eof", "2", 1, "0 1"},
        {"writeline", "2,\"x\"", 0, "1141"},
        {"getattribute", "44,2,42", 1, "0 1005"},
        {"getattribute", "44,2,87", 1, "0 inbuilt"},
        {"openfile", "3,\"missing.txt\"", 0, "1045"},
        {"md5", "\"f.txt\"", 1, "0 10cc5a32bd21de043d3f834d21963789"},
        {"openfile", "4,\"left-open.bin\",1006", 0, "0"},
        {"writestring", "4,\"abc\",5", 0, "1245"},
    };
    e2e::expectCodeCases(cases);
}

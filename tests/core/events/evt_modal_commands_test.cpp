// The waiting commands refuse to wait while a plug-in has forbidden modal commands, before they
// look at anything else: the display, the key's name.
#include <sstream>

#include "evt_lib_fixture.h"

using namespace evtlibtest;

namespace {

struct ModalCase {
    const char *command;
    const char *args;  // listing lines that load r1.. and the count, "" for none
    int argc;
};

class ModalForbidden : public EventLibrary, public ::testing::WithParamInterface<ModalCase> {
protected:
    void TearDown() override
    {
        evt_SetModalForbidden(0);
        EventLibrary::TearDown();
    }
};

TEST_P(ModalForbidden, IsTheFirstAnswerOfEveryWaitingCommand)
{
    const ModalCase &c = GetParam();
    evt_SetModalForbidden(1);
    // No display at all: without the ban these would fail on the missing display.
    std::ostringstream s;
    s << "function main\n  getglobal r0, \"" << c.command << "\"\n" << c.args
      << "  callcode r0, args=" << c.argc << ", results=1\n  return r0, values=1\nend\n";
    int raised = Run(s.str());
    ASSERT_EQ(raised, 0) << aux_test::ErrorText(raised);
    EXPECT_EQ(static_cast<int>(vm_ToNumber(L, 1)), ERR_FORBIDMODAL) << c.command;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ModalForbidden,
    ::testing::Values(ModalCase{"waitleftmouse", "", 0}, ModalCase{"waitrightmouse", "", 0},
                      ModalCase{"waitmidmouse", "", 0}, ModalCase{"whilemousedown", "", 0},
                      ModalCase{"whilerightmousedown", "", 0}, ModalCase{"whilekeydown", "", 0},
                      ModalCase{"waitkeydown", "  loadconst r1, \"nosuchkey\"\n", 1},
                      ModalCase{"waitkeydown", "  loadconst r1, \"any\"\n", 1}),
    [](const ::testing::TestParamInfo<ModalCase> &info) {
        return std::string(info.param.command) + std::to_string(info.index);
    });

}  // namespace

// Buttons and label events without an X server: the event library in a VM of its own with the
// bgpic library's button host, one display record that the test builds, showing a background
// picture of 320 x 200, and a display layer whose pointer the test places. Input arrives as
// InputEvents the test posts.
#pragma once

#include <atomic>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image/bgpic/bgpic_buttons.h"
#include "core/events/evt_labels.h"
#include "display/disp.h"
#include "image/bgpic/bgpic.h"
#include "evt_lib_fixture.h"

namespace buttontest {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct ButtonDisplays {
    static inline DisplayRecord *display = nullptr;
    // Moved by other threads in the tests of waiting commands.
    static inline std::atomic<int32_t> pointerX{0}, pointerY{0};

    static EvtDisplayInput *input(DisplayRecord *d) { return d ? &d->input : nullptr; }
    static DisplayRecord *first() { return display; }
    static DisplayRecord *next(DisplayRecord *) { return nullptr; }
    static DisplayRecord *current() { return display; }
    static ObjectId objectId(DisplayRecord *d) { return ObjectId{d->header.id, d->header.handle}; }
    static BGPicNode *picture(DisplayRecord *d) { return d->bgpic; }
    static void pointer(DisplayRecord *, int32_t *x, int32_t *y)
    {
        *x = pointerX;
        *y = pointerY;
    }
};

// A chunk that calls the command with the code-returning call and returns the code and the
// results. Arguments are literal operands, "nil", or "T" for the handler table, whose fields
// are operands or "fn" for a function that notes its message.
inline std::string CallListing(const std::string &command, const std::vector<std::string> &args,
                               const Fields &table = {})
{
    std::ostringstream s;
    s << "function main\n  newtable r10, 0, 0\n";
    for (const auto &[key, value] : table) {
        if (value == "fn")
            s << "  closure r11, handler\n  setindex r10, \"" << key << "\", r11\n";
        else
            s << "  setindex r10, \"" << key << "\", " << value << "\n";
    }
    s << "  getglobal r0, \"" << command << "\"\n";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        int r = static_cast<int>(i) + 1;
        if (a == "nil")
            s << "  loadnil r" << r << ", r" << r << "\n";
        else if (a == "T")
            s << "  move r" << r << ", r10\n";
        else
            s << "  loadconst r" << r << ", " << a << "\n";
    }
    s << "  callcode r0, args=" << args.size() << ", results=all\n";
    s << "  return r0, values=top\n";
    s << evtlibtest::kNoteHandler << "end\n";
    return s.str();
}

class ButtonTest : public evtlibtest::EventLibrary {
protected:
    void SetUp() override
    {
        EventLibrary::SetUp();
        // As the bgpic library's start does.
        bgpic_InstallButtonHost();
        ObjectId did{1, nullptr};
        display = disp_NewDisplayRecord(&did);
        ASSERT_NE(display, nullptr);
        for (HandlerPair &p : display->input.handlers)
            p = HandlerPair{-1, -1};
        display->input.state = DISPSTATE_OPEN;
        ObjectId pid{1, nullptr};
        ASSERT_EQ(bgpic_AllocNode(&pid, 0, 320, 200, 320, nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr,
                                  32, nullptr, nullptr, nullptr, 0, "", &picture),
                  0);
        display->bgpic = picture;
        ButtonDisplays::display = display;
        ButtonDisplays::pointerX = ButtonDisplays::pointerY = -1;
        layer_ = *evt_GetDisplayLayer();
        layer_.input = ButtonDisplays::input;
        layer_.firstDisplay = ButtonDisplays::first;
        layer_.nextDisplay = ButtonDisplays::next;
        layer_.currentDisplay = ButtonDisplays::current;
        layer_.objectId = ButtonDisplays::objectId;
        layer_.backgroundPicture = ButtonDisplays::picture;
        layer_.getPointerPos = ButtonDisplays::pointer;
        evt_SetDisplayLayer(&layer_);
        disp_SetCurrentDisplay(display);
        evt_SetEventsEnabled(1);
    }

    void TearDown() override
    {
        if (picture)
            bgpic_DeleteBGPic(L, picture);
        picture = nullptr;
        disp_SetCurrentDisplay(nullptr);
        ButtonDisplays::display = nullptr;
        os_Free(display);
        display = nullptr;
        bgpic_RemoveButtonHost();
        EventLibrary::TearDown();
    }

    // The command's returned code; a raised one fails the test.
    int Call(const std::string &command, const std::vector<std::string> &args, const Fields &table = {})
    {
        int raised = Run(CallListing(command, args, table));
        EXPECT_EQ(raised, 0) << command << ": " << aux_test::ErrorText(raised);
        if (raised || vm_GetTop(L) < 1)
            return -1;
        return static_cast<int>(vm_ToNumber(L, 1));
    }

    // A simple button with every named handler noting its message.
    void Simple(const std::string &id, int x, int y, int w, int h, const std::vector<std::string> &handlers,
                const char *userdata = nullptr)
    {
        Fields table;
        for (const std::string &k : handlers)
            table.push_back({k, "fn"});
        std::vector<std::string> args = {id, "0", std::to_string(x), std::to_string(y), std::to_string(w),
                                         std::to_string(h), "T"};
        if (userdata)
            args.push_back(userdata);
        ASSERT_EQ(Call("makebutton", args, table), 0);
    }

    void Post(uint32_t kind, int32_t a, int32_t b, int32_t c)
    {
        ASSERT_EQ(evt_PostInputEvent(display, kind, a, b, c, nullptr), 1);
    }
    void Click(uint32_t kind, int32_t x, int32_t y)
    {
        Post(kind, x, y, 1);
        Post(kind, x, y, 0);
    }
    void MovePointer(int32_t x, int32_t y)
    {
        ButtonDisplays::pointerX = x;
        ButtonDisplays::pointerY = y;
        display->input.pointerMoved = 1;
    }

    // Runs CheckEvents: every callback that is due runs.
    void Check()
    {
        RunOk("getglobal r0, \"checkevents\"\ncall r0, args=0, results=0\nreturn\n");
    }

    // The actions of the noted messages, in order, each with the button's x field.
    std::vector<std::string> Heard()
    {
        std::vector<std::string> out;
        for (const auto &n : evtlibtest::Notes::list) {
            auto a = n.fields.find("action");
            auto x = n.fields.find("x");
            out.push_back((a != n.fields.end() ? a->second : "?") + "@" + (x != n.fields.end() ? x->second : "?"));
        }
        evtlibtest::Notes::list.clear();
        return out;
    }

    int CountButtons()
    {
        int n = 0;
        for (mvBGPicButton *b = picture->buttons; b; b = b->next)
            ++n;
        return n;
    }

    DisplayRecord *display = nullptr;
    BGPicNode *picture = nullptr;
};

}  // namespace buttontest

// The title an applet gives its default display reaches the display the preloader adds.
#include <gtest/gtest.h>

#include "apl_preload_fixture.h"
#include "display/disp_desc.h"
#include "gfx/gfx_declared.h"

namespace {

using apltest::Bytes;
using apltest::PutShort;
using apltest::Sec;
using preloadtest::DeclaringApplet;
using preloadtest::PreloadTest;

class DefaultDisplayTitle : public PreloadTest {};

// A declaration that fails keeps the declared list, so the display added before it can be seen.
TEST_F(DefaultDisplayTitle, TitleWithoutOtherDisplaySectionsNamesTheAddedDisplay)
{
    preloadtest::g_fail["openmusic"] = ERR_MEM;
    Bytes title;
    PutShort(title, "My window");
    ASSERT_EQ(Load(DeclaringApplet({{DECL_MUSIC, 1, "m.mod", {}, 0, 0, 5}}, {Sec(4, title)})), 0);
    EXPECT_EQ(disp_FindDeclaredDisplay(settings, 1), nullptr);  // nothing declared it yet
    EXPECT_EQ(Preload(), ERR_MEM);
    const DisplayDesc *d = disp_FindDeclaredDisplay(settings, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->title, "My window");
}

TEST_F(DefaultDisplayTitle, WithoutATitleTheAddedDisplayKeepsItsDefault)
{
    preloadtest::g_fail["openmusic"] = ERR_MEM;
    ASSERT_EQ(Load(DeclaringApplet({{DECL_MUSIC, 1, "m.mod", {}, 0, 0, 5}})), 0);
    EXPECT_EQ(Preload(), ERR_MEM);
    const DisplayDesc *d = disp_FindDeclaredDisplay(settings, 1);
    ASSERT_NE(d, nullptr);
    DisplayDesc fresh;
    gfx_InitDisplayDesc(&fresh);
    EXPECT_STREQ(d->title, fresh.title);
}

}  // namespace

// A zeroed player context and applet settings with the start-up display defaults, and a way to
// run argument vectors through the tokeniser and the apply step.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/player/plr_options.h"
#include "core/util/util.h"

// Holds the context, settings, value array and line that one tokenising run fills and the apply
// step reads. Parse runs the tokeniser alone, and Apply adds the apply step if that succeeds. Both
// work on the same members, so a second call sees what the first one left behind. Process-wide
// state is reset before and after each test, so tests do not affect each other.
struct OptionsFixture : ::testing::Test {
    std::unique_ptr<PlayerContext> ctx{new PlayerContext()};
    std::unique_ptr<AppletSettings> settings{new AppletSettings()};
    OptionWord values[PLR_OPTION_WORDS] = {};
    char *line = nullptr;
    char *iniText = nullptr;
    OptionFailure failure = {};

    void SetUp() override
    {
        AppletSettings &s = *settings;
        s.scaleFactor = 1.0;
        s.screenWidth = s.screenHeight = s.screenDepth = -1;
        s.backfill.startColor = s.backfill.endColor = -1;
        s.backfill.pictureX = s.backfill.pictureY = -100000;
        s.backfill.transparency = -1;
        plr_Globals = PlayerGlobals{nullptr, 0, 0, 0, 0, 0, -1};
        os_SetTempFolder(nullptr);
        util_SetForceFlush(0);
    }
    // The option texts point into the line, so nothing may read them after this.
    void TearDown() override
    {
        plr_FreeUserArgs(ctx.get());
        plr_FreeOptionLists(ctx.get());
        plr_FreeOptionText(line);
        plr_FreeOptionText(iniText);
        util_FreeList(plr_Globals.sysrootPaths);
        plr_Globals.sysrootPaths = nullptr;
        os_SetTempFolder(nullptr);
        util_SetForceFlush(0);
    }

    int32_t Parse(std::vector<std::string> args, uint32_t recognise = 1, uint32_t appletOptional = 0)
    {
        // Stands in for the program name that argv[0] holds.
        args.insert(args.begin(), "marivelleplayer");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        // Ends the vector as in main; the count passed on leaves it out.
        argv.push_back(nullptr);
        // Frees the line of an earlier Parse, which ends the life of texts taken from it.
        plr_FreeOptionText(line);
        line = nullptr;
        return plr_ParseCommandLine(static_cast<int>(args.size()), argv.data(), ctx.get(), values, recognise,
                                    appletOptional, &line, &failure);
    }
    // Tokenises with options recognised and an applet optional, then applies.
    int32_t Apply(std::vector<std::string> args)
    {
        int32_t err = Parse(std::move(args), 1, 1);
        if (err)
            return err;
        return plr_ApplyOptions(nullptr, values, ctx.get(), settings.get(), &failure);
    }

    const char *Text(uint32_t id) const { return plr_OptionText(values, id); }
    std::vector<std::pair<std::string, std::string>> UserArgs() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (UserArg *a = ctx->userArgs; a; a = a->next)
            out.emplace_back(a->name, a->value ? a->value : "<none>");
        return out;
    }
};

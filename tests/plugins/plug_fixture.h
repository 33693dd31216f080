// The plug-in host with real plug-in files: loads the test plug-ins of tests/plugins, appends
// them to the plug-in list as the plug-in manager does, reads what they reported and leaves the
// host empty again after each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/events/evt_hosts.h"
#include "core/os/os.h"
#include "plugins/mvp_files.h"
#include "plugins/plug.h"
#include "vm/err/err.h"

namespace plugtest {

namespace fs = std::filesystem;

// The text of an error code with its arguments filled in, as the player reports it.
inline std::string ErrorText(int32_t code)
{
    char text[1024];
    err_GetErrorText(code, text, sizeof text);
    return text;
}

// Whether a mapping of the process comes from that file.
inline bool Mapped(const std::string &path)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

inline bool AnyDefaultList()
{
    for (uint32_t cap = 1; cap; cap <<= 1)
        if (plug_GetDefaultList(cap))
            return true;
    return false;
}

class PluginHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mvp_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        report_ = (dir_ / "report.txt").string();
        setenv("MVP_TEST_REPORT", report_.c_str(), 1);
        plug_InstallEventHost();
    }

    void TearDown() override
    {
        while (!loaded_.empty())
            unload(loaded_.back());
        plug_FreeHooks();
        plug_FreeDefaultLists();
        plug_FreeEventTypes();
        plug_RemoveEventHost();
        evt_SetEventTypeList(nullptr);
        unsetenv("MVP_TEST_REPORT");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Loads a file; on success the plug-in joins the plug-in list. The loader's code.
    int32_t loadPath(const std::string &path, PluginBase **base = nullptr)
    {
        uint32_t caps = 0xDEAD;
        PluginHandle *handle = nullptr;
        int32_t code = plug_LoadModule(path.c_str(), &caps, &handle);
        if (code == 0) {
            EXPECT_EQ(caps, handle->capabilities);
            EXPECT_EQ(caps, plug_GetBase(handle)->words[PLUGWORD_CAPABILITIES]);
            auto *node = static_cast<PluginNode *>(os_Alloc(sizeof(PluginNode), 1));
            node->handle = handle;
            node->capabilities = caps;
            PluginNode **tail = &plug_PluginList;
            while (*tail)
                tail = &(*tail)->next;
            *tail = node;
            loaded_.push_back(node);
            if (base)
                *base = plug_GetBase(handle);
        } else {
            EXPECT_EQ(handle, nullptr);
            EXPECT_EQ(caps, 0xDEADu);
        }
        return code;
    }

    int32_t load(const char *file, PluginBase **base = nullptr) { return loadPath(mvtest::PluginFile(file), base); }

    // What the manager does at unload: out of the lists, then the module goes.
    void unload(PluginNode *node)
    {
        for (PluginNode **p = &plug_PluginList; *p; p = &(*p)->next) {
            if (*p == node) {
                *p = node->next;
                break;
            }
        }
        for (uint32_t cap = 1; cap; cap <<= 1)
            plug_RemoveDefaultPlugin(plug_GetBase(node->handle), cap);
        plug_UnloadModule(node->handle);
        os_Free(node);
        std::erase(loaded_, node);
    }

    // The lines the plug-ins reported since the last call.
    std::vector<std::string> reports()
    {
        std::vector<std::string> lines;
        std::ifstream in(report_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        in.close();
        std::remove(report_.c_str());
        return lines;
    }

    fs::path dir_;
    std::string report_;
    std::vector<PluginNode *> loaded_;
};

}  // namespace plugtest

// Where the test plug-ins of tests/plugins/CMakeLists.txt lie once built.
#pragma once

#include <cstdlib>
#include <string>

namespace mvtest {

inline std::string PluginFile(const char *file)
{
    const char *binary = std::getenv("MV_BINARY_DIR");
    return std::string(binary ? binary : MV_BINARY_DIR) + "/tests/plugins/" + file + ".mvp";
}

}  // namespace mvtest

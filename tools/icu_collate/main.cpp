// The test oracle of the collating order: reads lines "a<TAB>b[<TAB>anything]" of UTF-8 words
// and writes each line back with ICU's answer for a and b at primary strength (root locale)
// appended: -1, 0 or 1.
#include <unicode/ucol.h>

#include <cstdio>
#include <iostream>
#include <string>

int main()
{
    UErrorCode status = U_ZERO_ERROR;
    UCollator *coll = ucol_open("", &status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "ucol_open: %s\n", u_errorName(status));
        return 1;
    }
    ucol_setStrength(coll, UCOL_PRIMARY);
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const size_t end = line.find('\t', tab + 1);
        const std::string a = line.substr(0, tab);
        const std::string b = line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
        status = U_ZERO_ERROR;
        const UCollationResult r =
            ucol_strcollUTF8(coll, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &status);
        if (U_FAILURE(status)) {
            std::fprintf(stderr, "ucol_strcollUTF8: %s\n", u_errorName(status));
            return 1;
        }
        std::cout << line << '\t' << (r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0) << '\n';
    }
    ucol_close(coll);
    return 0;
}

// The shipped module: its exported symbol set, the entry table's order and
// the calls through the exported stubs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "entry_table.h"
#include "vokdc.h"

namespace {

#if !defined(_WIN32)
// The exported set as the dynamic symbol table shows it (ELF modules; the
// Windows module's export table is checked by the dynamic-loading test).
std::set<std::string> definedDynamicSymbols(const char* path) {
    std::set<std::string> names;
    std::string cmd = std::string("nm -D --defined-only '") + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) != 3) continue;
        std::string n = name;
        auto at = n.find('@');
        if (at != std::string::npos) n.resize(at);
        // The version node itself shows up as an absolute symbol.
        if (std::strcmp(type, "A") == 0) continue;
        names.insert(n);
    }
    pclose(p);
    return names;
}

TEST(Exports, ModuleExportsExactlyTheListedFunctions) {
    std::set<std::string> expected(std::begin(vok::kExportNames), std::end(vok::kExportNames));
    std::set<std::string> actual = definedDynamicSymbols(VOKDC_MODULE_PATH);
    ASSERT_FALSE(actual.empty()) << "could not read the symbols of " << VOKDC_MODULE_PATH;
    EXPECT_EQ(actual, expected);
}
#endif

TEST(Exports, EntryTableIsInAsciiOrderOfTheNames) {
    const int n = vok::kExportCount;
    ASSERT_GT(n, 0);
    for (int i = 1; i < n; ++i) {
        EXPECT_LT(std::strcmp(vok::kExportNames[i - 1], vok::kExportNames[i]), 0)
            << vok::kExportNames[i - 1] << " must come before " << vok::kExportNames[i];
    }
}

TEST(Version, RecordFieldsAndTexts) {
    const VokLibraryVersion* v = vokdcGetLibVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, vokdcGetLibVersion());
    EXPECT_EQ(v->versionMajor, 2021);
    EXPECT_EQ(v->versionMinor, 11);
    EXPECT_EQ(v->versionPatch, 0);
    EXPECT_EQ(v->revisionId, 0xCD107B02u);
    EXPECT_EQ(std::memcmp(v->cpuTag, "g9\0\0", 4), 0);
    EXPECT_STREQ(v->libraryName, "vokDC AVX (g9)");
    EXPECT_STREQ(v->versionText, "2021.11.0 (r0xcd107b02)");
    EXPECT_STREQ(v->buildDateText, "Jan 30 2024");
    // The version text spells the numbers and the revision in lower-case hex.
    char expect[64];
    std::snprintf(expect, sizeof expect, "%d.%d.%d (r0x%08x)", v->versionMajor, v->versionMinor,
                  v->versionPatch, v->revisionId);
    EXPECT_STREQ(v->versionText, expect);
}

TEST(Version, RecordLayoutIsFixed) {
    // Four 32-bit numbers, four tag bytes, then three text pointers.
    EXPECT_EQ(offsetof(VokLibraryVersion, cpuTag), 16u);
    EXPECT_EQ(offsetof(VokLibraryVersion, libraryName), 20u + (sizeof(void*) == 8 ? 4u : 0u));
    EXPECT_EQ(sizeof(VokLibraryVersion), sizeof(void*) == 8 ? 48u : 32u);
}

TEST(Exports, ChecksumsAnswerThroughTheModule) {
    static const Vok8u digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Vok32u v = 1;
    EXPECT_EQ(voksAdler32_8u(digits, 9, &v), vokStatusOk);
    EXPECT_EQ(v, 0x091E01DEu);
    v = 0;
    EXPECT_EQ(voksCRC32_8u(digits, 9, &v), vokStatusOk);
    EXPECT_EQ(v, 0xCBF43926u);
    v = 0xFFFFFFFFu;
    EXPECT_EQ(voksCRC32C_8u(digits, 9, &v), vokStatusOk);
    EXPECT_EQ(v, 0x1CF96D7Cu);
    v = 0;
    EXPECT_EQ(voksCRC32_BZ2_8u(digits, 9, &v), vokStatusOk);
    EXPECT_EQ(v, 0xFC891918u);
}

}  // namespace

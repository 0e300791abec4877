// Sizes of records and tables on 32-bit x86 builds. The system states these
// sizes for the 32-bit module, so on 32-bit targets what the library reports
// (or the compiler lays out, for records without a size query) must equal
// them exactly. Each family adds the rows of its state blocks and tables,
// with the size query's answer as the reported value. On 64-bit builds the
// native layout applies and the table is not checked.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "entry_table.h"
#include "vokdc.h"

namespace {

struct StatedSize {
    const char* what;
    int64_t stated;                    // bytes on 32-bit x86
    std::function<int64_t()> reported; // what the library or the layout gives
};

const StatedSize kStatedSizes[] = {
    {"VokLibraryVersion", 32, [] { return int64_t(sizeof(VokLibraryVersion)); }},
    {"entry table", 4 * int64_t(vok::kExportCount), [] { return int64_t(sizeof(vok::EntryTable)); }},
    {"VokInflateContext", 7204, [] { return int64_t(sizeof(VokInflateContext)); }},
};

constexpr bool kIs32Bit = sizeof(void*) == 4;

TEST(Layout32, StatedSizesAreTheReportedSizes) {
    if (!kIs32Bit) GTEST_SKIP() << "the stated sizes are those of 32-bit builds";
    for (const StatedSize& s : kStatedSizes) {
        EXPECT_EQ(s.reported(), s.stated) << s.what;
    }
}

TEST(Layout32, ArgumentTypesHaveTheirStatedWidths) {
    if (!kIs32Bit) GTEST_SKIP() << "32-bit builds only";
    // Every parameter of the exports is a 32-bit stack slot: pointers, sizes
    // and the element types alike; the library's lengths must not grow.
    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_EQ(sizeof(std::size_t), 4u);
    EXPECT_EQ(sizeof(Vok32s), 4u);
    EXPECT_EQ(sizeof(VokStatus), 4u);
    EXPECT_EQ(offsetof(VokLibraryVersion, libraryName), 20u);
    EXPECT_EQ(offsetof(VokLibraryVersion, buildDateText), 28u);
}

}  // namespace

// The Windows module loaded at run time: its export table (plain names,
// ordinals 1..N in ASCII order of the names), stubs that jump through the
// entry table, calls through pointers of the export convention with the
// stack balanced, the version resource, and loading and unloading from
// several threads at once. This program does not import the module, so it
// can watch it come and go.
#include <gtest/gtest.h>

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entry_table.h"
#include "vokdc.h"

namespace {

using VersionFn = const VokLibraryVersion*(VOK_CALL*)(void);
using ChecksumFn = VokStatus(VOK_CALL*)(const Vok8u*, Vok32s, Vok32u*);

const Vok8u kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// The module, loaded for the lifetime of one object.
class Module {
public:
    Module() : h_(LoadLibraryA(VOKDC_MODULE_NAME)) {}
    ~Module() {
        if (h_) FreeLibrary(h_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    HMODULE handle() const { return h_; }
    const unsigned char* base() const { return reinterpret_cast<const unsigned char*>(h_); }
    FARPROC proc(const char* name) const { return GetProcAddress(h_, name); }
    FARPROC proc(int ordinal) const {
        return GetProcAddress(h_, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
    }
    template <class Fn>
    Fn fn(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc(name)));
    }

    const IMAGE_EXPORT_DIRECTORY* exports() const {
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base() + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        if (dir.VirtualAddress == 0) return nullptr;
        return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base() + dir.VirtualAddress);
    }
    bool contains(const void* p) const {
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base() + dos->e_lfanew);
        auto q = static_cast<const unsigned char*>(p);
        return q >= base() && q < base() + nt->OptionalHeader.SizeOfImage;
    }

private:
    HMODULE h_;
};

bool moduleLoaded(const char* name) { return GetModuleHandleA(name) != nullptr; }

class DllLoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(moduleLoaded(VOKDC_MODULE_NAME)) << "the module must not be loaded before the test";
    }
};

TEST_F(DllLoad, ExportTableHoldsThePlainNamesWithOrdinalsInAsciiOrder) {
    Module m;
    ASSERT_NE(m.handle(), nullptr) << "LoadLibrary failed: " << GetLastError();
    const IMAGE_EXPORT_DIRECTORY* ex = m.exports();
    ASSERT_NE(ex, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.base() + ex->Name), VOKDC_MODULE_NAME);
    EXPECT_EQ(ex->Base, 1u);
    ASSERT_EQ(ex->NumberOfFunctions, DWORD(vok::kExportCount));
    ASSERT_EQ(ex->NumberOfNames, DWORD(vok::kExportCount));
    auto names = reinterpret_cast<const DWORD*>(m.base() + ex->AddressOfNames);
    auto ordinals = reinterpret_cast<const WORD*>(m.base() + ex->AddressOfNameOrdinals);
    for (int i = 0; i < vok::kExportCount; ++i) {
        // The name table is sorted; name i must be list entry i and carry
        // ordinal i + 1 (its index in the address table plus the base).
        EXPECT_STREQ(reinterpret_cast<const char*>(m.base() + names[i]), vok::kExportNames[i]);
        EXPECT_EQ(ordinals[i], WORD(i)) << vok::kExportNames[i];
    }
}

// What a loaded module imports: module name (lower case) and the names of
// the functions it takes from it, from its import directory.
struct Imports {
    std::string module;
    std::vector<std::string> functions;
};

std::vector<Imports> importsOf(HMODULE h) {
    auto base = reinterpret_cast<const unsigned char*>(h);
    std::vector<Imports> all;
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return all;
    for (auto d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
        Imports im;
        im.module = reinterpret_cast<const char*>(base + d->Name);
        for (char& c : im.module) c = char(std::tolower(static_cast<unsigned char>(c)));
        auto thunk = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        for (; thunk->u1.AddressOfData != 0; ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) {
                char ordinal[16];
                std::snprintf(ordinal, sizeof ordinal, "#%u", unsigned(IMAGE_ORDINAL(thunk->u1.Ordinal)));
                im.functions.push_back(ordinal);
            } else {
                auto byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData);
                im.functions.push_back(reinterpret_cast<const char*>(byName->Name));
            }
        }
        all.push_back(im);
    }
    return all;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(DllLoad, NeedsNoDllsBesideThePlatformLayerAndWindows) {
    // An application ships the two modules and nothing else: the module
    // imports the platform layer and, from the system's C library, only
    // block copies and fills (it allocates nothing, opens nothing and starts
    // no threads); the platform layer imports only system DLLs.
    Module m;
    ASSERT_NE(m.handle(), nullptr) << "LoadLibrary failed: " << GetLastError();
    const std::string core = lower(VOKCORE_MODULE_NAME);
    const std::vector<std::string> memoryOnly = {"memcpy", "memmove", "memset", "memcmp", "memchr", "strlen"};
    bool importsCore = false;
    for (const Imports& im : importsOf(m.handle())) {
        if (im.module == core) {
            importsCore = true;
        } else if (im.module == "msvcrt.dll") {
            for (const std::string& f : im.functions)
                EXPECT_NE(std::find(memoryOnly.begin(), memoryOnly.end(), f), memoryOnly.end())
                    << VOKDC_MODULE_NAME << " imports " << f << " from msvcrt.dll";
        } else {
            ADD_FAILURE() << VOKDC_MODULE_NAME << " imports " << im.module;
        }
    }
    EXPECT_TRUE(importsCore) << VOKDC_MODULE_NAME << " does not import " << core;

    HMODULE coreModule = GetModuleHandleA(VOKCORE_MODULE_NAME);
    ASSERT_NE(coreModule, nullptr);
    for (const Imports& im : importsOf(coreModule))
        EXPECT_TRUE(im.module == "kernel32.dll" || im.module == "msvcrt.dll")
            << VOKCORE_MODULE_NAME << " imports " << im.module;
}

TEST_F(DllLoad, EveryNameAndOrdinalResolvesToTheSameStub) {
    Module m;
    ASSERT_NE(m.handle(), nullptr);
    for (int k = 1; k <= vok::kExportCount; ++k) {
        const char* name = vok::kExportNames[k - 1];
        FARPROC byName = m.proc(name);
        ASSERT_NE(byName, nullptr) << name;
        EXPECT_EQ(m.proc(k), byName) << "ordinal " << k << " must be " << name;
        // Callers see the plain name only, never the decorated one.
        std::string decorated = std::string(name) + "@";
        for (int bytes : {0, 4, 8, 12, 16, 20, 24, 28, 32})
            EXPECT_EQ(m.proc((decorated + std::to_string(bytes)).c_str()), nullptr) << decorated << bytes;
    }
    EXPECT_EQ(m.proc(vok::kExportCount + 1), nullptr);
    EXPECT_EQ(m.proc("vokdcNoSuchFunction"), nullptr);
}

TEST_F(DllLoad, EachStubIsOneIndirectJumpThroughItsSlot) {
    Module m;
    ASSERT_NE(m.handle(), nullptr);
    const unsigned char* slot0 = nullptr;
    for (int k = 0; k < vok::kExportCount; ++k) {
        const char* name = vok::kExportNames[k];
        auto code = reinterpret_cast<const unsigned char*>(m.proc(name));
        ASSERT_NE(code, nullptr) << name;
        // jmp dword ptr [slot]: FF 25 followed by the slot's absolute address.
        ASSERT_EQ(code[0], 0xFF) << name;
        ASSERT_EQ(code[1], 0x25) << name;
        uint32_t slotAddr;
        std::memcpy(&slotAddr, code + 2, 4);
        auto slot = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(slotAddr));
        ASSERT_TRUE(m.contains(slot)) << name;
        if (k == 0) slot0 = slot;
        // Slot k of one table of pointers, in the order of the names.
        EXPECT_EQ(slot - slot0, ptrdiff_t(k * sizeof(void*))) << name;
        void* target;
        std::memcpy(&target, slot, sizeof target);
        EXPECT_TRUE(m.contains(target)) << name;
        EXPECT_NE(target, static_cast<const void*>(code)) << name;
    }
    // The table is constant: its page is not writable once the module is loaded.
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(slot0, &info, sizeof info), 0u);
    EXPECT_TRUE(info.Protect == PAGE_READONLY || info.Protect == PAGE_EXECUTE_READ) << std::hex << info.Protect;
}

#if defined(__i386__)
// Calls fn(a, b, c) with the arguments pushed on the stack and reports how far
// the stack pointer moved across the call: 0 when the callee removed its
// arguments, as the export convention requires.
VokStatus callThreeArguments(void* fn, const void* a, uint32_t b, void* c, int32_t* moved) {
    VokStatus status;
    int32_t delta;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl %[c]\n\t"
        "pushl %[b]\n\t"
        "pushl %[a]\n\t"
        "call *%[fn]\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%esi, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(status), "=c"(delta)
        : [fn] "r"(fn), [a] "r"(a), [b] "r"(b), [c] "r"(c)
        : "esi", "edx", "memory", "cc");
    *moved = delta;
    return status;
}

// Calls fn with `words` zero arguments on the stack and reports how far the
// stack pointer moved across the call.
int32_t stackMoveOfZeroCall(void* fn, uint32_t words) {
    int32_t delta;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n"
        "1:\n\t"
        "pushl $0\n\t"
        "decl %%ecx\n\t"
        "jnz 1b\n"
        "2:\n\t"
        "call *%%edi\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%esi, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=c"(delta), "+D"(fn)
        : "0"(words)
        : "eax", "edx", "esi", "memory", "cc");
    return delta;
}

// Bytes of arguments a function of this parameter list takes on the stack.
template <class... A>
constexpr uint32_t argumentBytes(void (*)(A...)) {
    return (0u + ... + uint32_t((sizeof(A) + 3) / 4 * 4));
}

struct ExportShape {
    const char* name;
    uint32_t bytes;
};

const ExportShape kExportShapes[] = {
#define VOK_EXPORT(ret, name, params, args) {#name, argumentBytes(static_cast<void(*) params>(nullptr))},
#include "export_list.inc"
#undef VOK_EXPORT
};

TEST_F(DllLoad, EveryExportRemovesExactlyItsArguments) {
    // All arguments zero: every pointer is null, so each function stops at
    // its null tests (or, where null is allowed, works on nothing) without
    // touching memory; what matters here is the stack on return.
    Module m;
    ASSERT_NE(m.handle(), nullptr);
    for (const ExportShape& e : kExportShapes) {
        void* fn = reinterpret_cast<void*>(m.proc(e.name));
        ASSERT_NE(fn, nullptr) << e.name;
        EXPECT_EQ(stackMoveOfZeroCall(fn, e.bytes / 4), 0)
            << e.name << " takes " << e.bytes << " bytes of arguments";
    }
}

TEST_F(DllLoad, CalleeRemovesItsArguments) {
    Module m;
    ASSERT_NE(m.handle(), nullptr);
    struct Case {
        const char* name;
        Vok32u start;
        Vok32u expect;
    };
    const Case cases[] = {
        {"voksAdler32_8u", 1u, 0x091E01DEu},
        {"voksCRC32_8u", 0u, 0xCBF43926u},
        {"voksCRC32C_8u", 0xFFFFFFFFu, 0x1CF96D7Cu},
        {"voksCRC32_BZ2_8u", 0u, 0xFC891918u},
    };
    for (const Case& c : cases) {
        void* fn = reinterpret_cast<void*>(m.proc(c.name));
        ASSERT_NE(fn, nullptr) << c.name;
        Vok32u value = c.start;
        int32_t moved = -1;
        EXPECT_EQ(callThreeArguments(fn, kDigits, 9, &value, &moved), vokStatusOk) << c.name;
        EXPECT_EQ(moved, 0) << c.name << " left " << -moved << " bytes of arguments on the stack";
        EXPECT_EQ(value, c.expect) << c.name;
        // An error return removes the arguments as well.
        EXPECT_EQ(callThreeArguments(fn, kDigits, 9, nullptr, &moved), vokStatusNullPointer) << c.name;
        EXPECT_EQ(moved, 0) << c.name;
    }
}
#endif

TEST_F(DllLoad, CallsThroughPointersOfTheExportConvention) {
    Module m;
    ASSERT_NE(m.handle(), nullptr);
    auto version = m.fn<VersionFn>("vokdcGetLibVersion");
    ASSERT_NE(version, nullptr);
    const VokLibraryVersion* v = version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, version());
    EXPECT_TRUE(m.contains(v));
    EXPECT_EQ(v->versionMajor, 2021);
    EXPECT_EQ(v->revisionId, 0xCD107B02u);
    EXPECT_STREQ(v->versionText, "2021.11.0 (r0xcd107b02)");

    auto crc = m.fn<ChecksumFn>("voksCRC32_8u");
    ASSERT_NE(crc, nullptr);
    Vok32u value = 0;
    EXPECT_EQ(crc(kDigits, 9, &value), vokStatusOk);
    EXPECT_EQ(value, 0xCBF43926u);
    EXPECT_EQ(crc(kDigits, -1, &value), vokStatusBadSize);
}

TEST_F(DllLoad, VersionResourceCarriesFileAndProductVersion) {
    Module m;
    ASSERT_NE(m.handle(), nullptr);
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(m.handle(), path, MAX_PATH), 0u);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << path;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    ASSERT_GE(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, (2021u << 16) | 11u);
    EXPECT_EQ(fixed->dwFileVersionLS, (0u << 16) | 994u);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));

    struct Translation {
        WORD language, codePage;
    }* tr = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr), &len));
    ASSERT_GE(len, sizeof(Translation));
    char key[64];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\ProductVersion", tr->language, tr->codePage);
    char* text = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), key, reinterpret_cast<void**>(&text), &len)) << key;
    auto version = m.fn<VersionFn>("vokdcGetLibVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(text, version()->versionText);
    EXPECT_STREQ(text, "2021.11.0 (r0xcd107b02)");
}

// Work of one thread: load, call, unload, many times over.
struct LoadLoop {
    int rounds;
    std::atomic<int>* failures;
};

DWORD WINAPI loadUnloadLoop(LPVOID arg) {
    auto* job = static_cast<LoadLoop*>(arg);
    for (int i = 0; i < job->rounds; ++i) {
        HMODULE h = LoadLibraryA(VOKDC_MODULE_NAME);
        if (!h) {
            ++*job->failures;
            continue;
        }
        auto version = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(GetProcAddress(h, "vokdcGetLibVersion")));
        auto crc = reinterpret_cast<ChecksumFn>(reinterpret_cast<void*>(GetProcAddress(h, "voksCRC32_8u")));
        Vok32u value = 0;
        if (!version || !crc || version()->versionMajor != 2021 || crc(kDigits, 9, &value) != vokStatusOk ||
            value != 0xCBF43926u)
            ++*job->failures;
        if (!FreeLibrary(h)) ++*job->failures;
    }
    return 0;
}

void runThreads(int threads, int rounds, std::atomic<int>* failures) {
    LoadLoop job{rounds, failures};
    std::vector<HANDLE> handles;
    for (int t = 0; t < threads; ++t) {
        HANDLE h = CreateThread(nullptr, 0, loadUnloadLoop, &job, 0, nullptr);
        ASSERT_NE(h, nullptr);
        handles.push_back(h);
    }
    EXPECT_EQ(WaitForMultipleObjects(DWORD(handles.size()), handles.data(), TRUE, 60000), WAIT_OBJECT_0);
    for (HANDLE h : handles) CloseHandle(h);
}

TEST_F(DllLoad, LoadingAndUnloadingFromManyThreadsLeavesNothingBehind) {
    // Remember where the module lives, to see its image gone afterwards.
    const void* base = nullptr;
    {
        Module m;
        ASSERT_NE(m.handle(), nullptr);
        base = m.base();
    }
    ASSERT_FALSE(moduleLoaded(VOKDC_MODULE_NAME));

    // Threads racing to be the first to load and the last to unload.
    std::atomic<int> failures{0};
    runThreads(8, 50, &failures);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(moduleLoaded(VOKDC_MODULE_NAME));
    EXPECT_FALSE(moduleLoaded(VOKCORE_MODULE_NAME));

    // Threads started and ended while the module stays loaded, so that it
    // sees thread attach and detach notifications.
    {
        Module holder;
        ASSERT_NE(holder.handle(), nullptr);
        runThreads(4, 20, &failures);
        EXPECT_EQ(failures.load(), 0);
        EXPECT_TRUE(moduleLoaded(VOKDC_MODULE_NAME));
    }
    EXPECT_FALSE(moduleLoaded(VOKDC_MODULE_NAME));
    EXPECT_FALSE(moduleLoaded(VOKCORE_MODULE_NAME));

    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(base, &info, sizeof info), 0u);
    EXPECT_NE(info.Type, DWORD(MEM_IMAGE)) << "the module's image is still mapped";
}

}  // namespace

#else

TEST(DllLoad, OnlyOnWindows) {
    GTEST_SKIP() << "the dynamic-loading test is for the Windows module";
}

#endif

// The dynamic-library loader, against two small test libraries that export the
// same entry point with different results.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "child_process.h"
#include "kelLibLoader.h"

namespace {

using wlntest::ChildResult;
using wlntest::runInChild;

static_assert(!std::is_copy_constructible_v<kelLibLoader>);
static_assert(!std::is_copy_assignable_v<kelLibLoader>);
static_assert(std::is_nothrow_move_constructible_v<kelLibLoader>);
static_assert(std::is_nothrow_move_assignable_v<kelLibLoader>);

typedef int (*IntFn)(void);

int callValue(const kelLibLoader& lib) {
    const auto fn = reinterpret_cast<IntFn>(lib.getSymbol("kel_testlib_value"));
    return fn ? fn() : -1;
}

// Whether the library at path is still mapped in this process.
bool isLoaded(const char* path) {
    void* h = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (h) {
        dlclose(h);
    }
    return h != nullptr;
}

TEST(LibLoader, OpensLibraryAndFindsSymbols) {
    kelLibLoader lib(KEL_TESTLIB_A, false, false);
    ASSERT_TRUE(lib.isValid()) << kelLibLoader::getErrorString();
    EXPECT_EQ(callValue(lib), 41);
    const int* data = static_cast<const int*>(lib.getSymbol("kel_testlib_a_only"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*data, 7);
    EXPECT_EQ(lib.getSymbol("kel_testlib_no_such_symbol"), nullptr);
    EXPECT_EQ(lib.getSymbol(nullptr), nullptr);
}

TEST(LibLoader, TwoLibrariesWithTheSameSymbolStayApart) {
    const kelLibLoader a(KEL_TESTLIB_A, true, false);
    const kelLibLoader b(KEL_TESTLIB_B, true, false);
    ASSERT_TRUE(a.isValid());
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(callValue(a), 41);
    EXPECT_EQ(callValue(b), 42);
    EXPECT_EQ(b.getSymbol("kel_testlib_a_only"), nullptr);
}

TEST(LibLoader, MissingLibraryReportsItsError) {
    kelLibLoader::getErrorString();  // clear any earlier error
    const kelLibLoader lib("/nonexistent/libkel_nothing.so", true, false);
    EXPECT_FALSE(lib.isValid());
    EXPECT_EQ(lib.getSymbol("kel_testlib_value"), nullptr);
    const char* err = kelLibLoader::getErrorString();
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::strstr(err, "libkel_nothing.so"), nullptr) << err;
    EXPECT_EQ(kelLibLoader::getErrorString(), nullptr);  // reading the error clears it
}

TEST(LibLoader, ClosesOnDestructionAndMovesOwnership) {
    std::optional<kelLibLoader> holder;
    {
        kelLibLoader first(KEL_TESTLIB_A, false, false);
        ASSERT_TRUE(first.isValid());
        holder.emplace(std::move(first));
        EXPECT_FALSE(first.isValid());
        EXPECT_EQ(first.getSymbol("kel_testlib_value"), nullptr);
    }
    // The moved-from loader's end did not close the library.
    ASSERT_TRUE(isLoaded(KEL_TESTLIB_A));
    EXPECT_EQ(callValue(*holder), 41);

    kelLibLoader other(KEL_TESTLIB_B, false, false);
    ASSERT_TRUE(isLoaded(KEL_TESTLIB_B));
    other = std::move(*holder);  // closes B, takes A
    EXPECT_FALSE(isLoaded(KEL_TESTLIB_B));
    EXPECT_EQ(callValue(other), 41);
    holder.reset();
    EXPECT_TRUE(isLoaded(KEL_TESTLIB_A));

    other = kelLibLoader("/nonexistent/libkel_nothing.so", true, false);
    EXPECT_FALSE(other.isValid());
    EXPECT_FALSE(isLoaded(KEL_TESTLIB_A));
}

// The binding flags are checked in child processes, so that no library stays
// loaded with global symbols in the test process.

TEST(LibLoaderFlags, GlobalDecidesWhetherSymbolsJoinTheGlobalScope) {
    const ChildResult local = runInChild([] {
        kelLibLoader lib(KEL_TESTLIB_A, true, false);
        if (!lib.isValid()) return 2;
        return dlsym(RTLD_DEFAULT, "kel_testlib_a_only") == nullptr ? 0 : 1;
    });
    ASSERT_TRUE(local.exited);
    EXPECT_EQ(local.status, 0) << "lazy, local: symbols must stay out of the global scope";

    const ChildResult global = runInChild([] {
        kelLibLoader lib(KEL_TESTLIB_A, true, true);
        if (!lib.isValid()) return 2;
        return dlsym(RTLD_DEFAULT, "kel_testlib_a_only") != nullptr ? 0 : 1;
    });
    ASSERT_TRUE(global.exited);
    EXPECT_EQ(global.status, 0) << "global: symbols must join the global scope";
}

// Library B calls a function of library A through a reference that is resolved
// only when A has joined the global scope after B was opened.
ChildResult callLateBoundFunction(bool lazy) {
    return runInChild([lazy] {
        kelLibLoader b(KEL_TESTLIB_B, lazy, false);
        if (!b.isValid()) return 2;
        kelLibLoader a(KEL_TESTLIB_A, true, true);
        if (!a.isValid()) return 3;
        const auto fn = reinterpret_cast<IntFn>(b.getSymbol("kel_testlib_b_calls_a"));
        if (!fn) return 4;
        std::printf("calling\n");
        std::fflush(stdout);
        std::printf("result %d\n", fn());
        return 0;
    });
}

TEST(LibLoaderFlags, LazyBindsCallsAtFirstUse) {
    if (std::getenv("LD_BIND_NOW")) {
        GTEST_SKIP() << "LD_BIND_NOW makes every opening bind immediately";
    }
    const ChildResult r = callLateBoundFunction(true);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "calling\nresult 43\n");
}

TEST(LibLoaderFlags, ImmediateBindingResolvesAtOpening) {
    // The reference was bound to nothing when B opened, so the call cannot reach A.
    const ChildResult r = callLateBoundFunction(false);
    EXPECT_EQ(r.out.rfind("calling\n", 0), 0u) << "both libraries open, the call is reached";
    EXPECT_EQ(r.out.find("result 43"), std::string::npos)
        << "immediate binding left the call unbound until its first use";
}

}  // namespace

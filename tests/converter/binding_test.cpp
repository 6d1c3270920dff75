// Binding libWavorin.so: all of its 29 functions or nothing.
#include "binding/encoder_library.hpp"
#include "library_loader.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

using namespace klangor;

namespace {

bool stillLoaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

TEST(EncoderBinding, AllOrNothing) {
    // Missing, or lacking one function: not bound, and not left loaded.
    EXPECT_FALSE(LoadEncoderLibrary("/nonexistent/libWavorin.so"));
    EXPECT_FALSE(Encoders().bound);
    EXPECT_FALSE(LoadEncoderLibrary(FAKE_WAVORIN));
    EXPECT_FALSE(Encoders().bound);
    EXPECT_EQ(Encoders().handle, nullptr);
    EXPECT_FALSE(stillLoaded(FAKE_WAVORIN));
    EXPECT_EQ(Encoders().Factory(WavorinExport::GetFileMP3), nullptr);
    EXPECT_FALSE(FreeEncoderLibrary()) << "nothing to unload";

    // The real library: every name bound, and its factories make objects.
    const std::string real = std::string(KLANGOR_BIN_DIR) + "/libWavorin.so";
    ASSERT_TRUE(LoadEncoderLibrary(real)) << dlerror();
    EXPECT_TRUE(Encoders().bound);
    for (const auto& slot : Encoders().functions)
        EXPECT_NE(slot, nullptr);
    for (WavorinExport e :
         {WavorinExport::GetFileMP3, WavorinExport::GetFileOpus, WavorinExport::GetFileFLAC,
          WavorinExport::GetFileVorbis, WavorinExport::GetFileWAV,
          WavorinExport::GetFileCommandLine, WavorinExport::GetFileAAC}) {
        const WavorinFactory factory = Encoders().Factory(e);
        ASSERT_NE(factory, nullptr) << WavorinExportName(e);
        IWavorinFile* object = nullptr;
        factory(&object);
        ASSERT_NE(object, nullptr) << WavorinExportName(e);
        object->Release();
    }
    EXPECT_EQ(Encoders().Factory(WavorinExport::FileMP3), nullptr) << "not a factory";
    EXPECT_TRUE(FreeEncoderLibrary());
    EXPECT_FALSE(Encoders().bound);
    EXPECT_EQ(Encoders().Factory(WavorinExport::GetFileMP3), nullptr);
}

// The folder the library that holds `symbol` was loaded from.
std::filesystem::path loadedFrom(const platform::SharedLibrary& library, const char* symbol) {
    Dl_info info{};
    if (!dladdr(library.symbol(symbol), &info) || !info.dli_fname) return {};
    return std::filesystem::canonical(info.dli_fname).parent_path();
}

TEST(LibraryLoader, OwnFolderFirstThenTheLoadersSearch) {
    namespace fs = std::filesystem;
    const fs::path built = fs::canonical(FAKE_WAVORIN);
    const std::string name = built.filename().string();
    const testing_support::TempDir own;
    fs::copy_file(built, own.path() / name);
    {
        // A copy in the folder wins over the one the search would find.
        const platform::SharedLibrary mine = platform::openLibrary(name, own.path().string());
        ASSERT_TRUE(mine) << dlerror();
        EXPECT_TRUE(mine.owned());
        EXPECT_EQ(loadedFrom(mine, "WavorinFileMP3"), fs::canonical(own.path()));
        // Asked for again while loaded: shared, and not ours to close.
        const platform::SharedLibrary shared = platform::shareLoadedLibrary(name);
        EXPECT_EQ(shared.get(), mine.get());
        EXPECT_FALSE(shared.owned());
    }
    EXPECT_FALSE(stillLoaded(own.file(name))) << "closed with its handle";
    EXPECT_FALSE(platform::shareLoadedLibrary(name)) << "asking loads nothing";

    // Not in the folder: the loader's own search finds it. zlib stands in
    // for a library the system search knows (the test's own run path would
    // not do: a sanitizer that intercepts dlopen searches from its runtime).
    const platform::SharedLibrary found =
        platform::openLibrary("libz.so.1", (own.path() / "missing").string());
    EXPECT_TRUE(found) << dlerror();
}

} // namespace

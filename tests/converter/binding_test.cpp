// Binding libWavorin.so: all of its 29 functions or nothing.
#include "binding/encoder_library.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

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

} // namespace

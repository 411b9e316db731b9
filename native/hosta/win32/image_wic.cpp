// PNG decoding with the Windows Imaging Component.
#include <windows.h>
#include <wincodec.h>

#include "hosta/image.h"

namespace pellomar::hosta {

namespace {
// Holds one COM interface pointer and releases it once on destruction; copying is deleted so no
// pointer is released twice, and out() gives a creating call the slot to fill.
template <typename T>
struct Com {
  T* value = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (value) value->Release();
  }
  T** out() { return &value; }
  T* operator->() const { return value; }
};

// COM for the calling thread for the time of one decode, when it is not set up already.
struct ComScope {
  // S_FALSE (COM already set up in this mode) also counts as success and is balanced by the
  // uninitialize; a failure such as RPC_E_CHANGED_MODE is not.
  HRESULT started = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~ComScope() {
    if (SUCCEEDED(started)) ::CoUninitialize();
  }
};
}  // namespace

Result<Image> decode_png(std::span<const unsigned char> png) {
  using R = Result<Image>;
  const ComScope com;
  // RPC_E_CHANGED_MODE: a thread set up single-threaded can use the factory all the same.
  if (FAILED(com.started) && com.started != RPC_E_CHANGED_MODE)
    return R::fail("hosta could not start COM to decode an image.");
  Com<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.out()))))
    return R::fail("hosta could not start the image decoder.");
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICBitmapSource> rgba;
  // The chain stops at the first failing step, and every Com releases what it got so far on
  // return; converting to 32bpp RGBA makes each pixel four bytes.
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))) ||
      FAILED(factory->CreateDecoderFromStream(stream.value, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) ||
      FAILED(decoder->GetFrame(0, frame.out())) ||
      FAILED(::WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.value, rgba.out())))
    return R::fail("hosta could not decode the image: it is not a PNG image.");
  UINT width = 0, height = 0;
  if (FAILED(rgba->GetSize(&width, &height)) || width == 0 || height == 0)
    return R::fail("hosta could not decode the image: it has no pixels.");
  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  // A 100 by 50 image takes 100 × 50 × 4 = 20000 bytes, copied whole (null rectangle) with rows of
  // width × 4 = 400 bytes.
  image.rgba.resize(static_cast<size_t>(width) * height * 4);
  if (FAILED(rgba->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()), image.rgba.data())))
    return R::fail("hosta could not decode the image.");
  return image;
}

}  // namespace pellomar::hosta

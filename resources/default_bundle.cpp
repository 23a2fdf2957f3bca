// The default bundle is registered by the code that qt_add_resources generates
// for this object library; this file only gives the library a translation unit
// of its own.
namespace revizerar_resources {
int BundleAnchor() { return 0; }
}  // namespace revizerar_resources

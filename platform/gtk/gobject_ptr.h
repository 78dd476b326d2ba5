// Owners for the toolkit's reference-counted and allocated handles, so every
// one is released once, on every path.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a reference of its own (sinking a floating one).
template <typename T>
GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}
// Adopts a reference the caller was given.
template <typename T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
    void operator()(GBytes* b) const {
        if (b) g_bytes_unref(b);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// For out-parameters: `GError* raw = nullptr; f(&raw); GErrorPtr e(raw);`
class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (error_) g_error_free(error_);
    }
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    const char* message() const { return error_ ? error_->message : ""; }
    const GError* get() const { return error_; }

private:
    GError* error_ = nullptr;
};

}  // namespace platform::gtk

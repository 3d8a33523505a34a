// The system's taskbar tab list and DWM thumbnails.
#include "container/taskbar_services.h"

#include <shobjidl.h>
#include <wrl/client.h>

#include <memory>
#include <utility>

#include "common/system_info.h"

namespace vm::container {
namespace {

using Microsoft::WRL::ComPtr;

class SystemTabList final : public TaskbarTabList {
 public:
  explicit SystemTabList(ComPtr<ITaskbarList3> list) : list_(std::move(list)) {}
  HRESULT RegisterTab(HWND tab, HWND container) override {
    return list_->RegisterTab(tab, container);
  }
  HRESULT SetTabOrder(HWND tab, HWND insert_before) override {
    return list_->SetTabOrder(tab, insert_before);
  }
  HRESULT SetTabActive(HWND tab, HWND container) override {
    return list_->SetTabActive(tab, container, 0);
  }

 private:
  ComPtr<ITaskbarList3> list_;
};

// Through the table of optional entry points: a missing one fails quietly
// and the tab has no picture.
class SystemThumbnails final : public ThumbnailCalls {
 public:
  HRESULT Register(HWND destination, HWND source, HTHUMBNAIL* thumbnail) override {
    return Api().DwmRegisterThumbnail(destination, source, thumbnail);
  }
  HRESULT UpdateProperties(HTHUMBNAIL thumbnail,
                           const DWM_THUMBNAIL_PROPERTIES& properties) override {
    return Api().DwmUpdateThumbnailProperties(thumbnail, &properties);
  }
  HRESULT Unregister(HTHUMBNAIL thumbnail) override {
    return Api().DwmUnregisterThumbnail(thumbnail);
  }
};

class SystemServices final : public TaskbarTabServices {
 public:
  bool Enabled() const override { return Os().flags.windows8_or_later; }
  // Only the container's GUI thread (where COM is initialised) asks.
  TaskbarTabList* TabList() override {
    if (list_ == nullptr) {
      ComPtr<IUnknown> unknown;
      if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                  IID_PPV_ARGS(&unknown)))) {
        return nullptr;
      }
      ComPtr<ITaskbarList3> list;
      if (FAILED(unknown.As(&list)) || FAILED(list->HrInit())) return nullptr;
      list_ = std::make_unique<SystemTabList>(std::move(list));
    }
    return list_.get();
  }
  ThumbnailCalls& Thumbnails() override { return thumbnails_; }
  void Release() { list_.reset(); }

 private:
  std::unique_ptr<SystemTabList> list_;
  SystemThumbnails thumbnails_;
};

SystemServices& System() {
  // Never destroyed: the tab list is released before COM goes
  // (ReleaseTaskbarTabList), not by a destructor at exit.
  static SystemServices* services = new SystemServices();
  return *services;
}

TaskbarTabServices* g_installed = nullptr;

}  // namespace

TaskbarTabServices& TaskbarServices() {
  if (g_installed != nullptr) return *g_installed;
  return System();
}

void InstallTaskbarServicesForTesting(TaskbarTabServices* services) { g_installed = services; }

void ReleaseTaskbarTabList() { System().Release(); }

}  // namespace vm::container

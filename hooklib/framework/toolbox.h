#pragma once
// Toolboxes: the part of a window extender that reads and sets the folder a
// window shows (the value "path"). Each toolbox class is also a criterion
// (criterion.h) that recognises its kind of window. A toolbox sees every
// message of its window through the extender's chain and tells its
// observers, through its publisher, when the folder may have changed.
//
// Everything here runs on the window's thread.
#include <windows.h>

#include "hooklib/framework/criterion.h"
#include "hooklib/framework/item.h"
#include "hooklib/framework/publisher.h"

namespace vm::framework {

class AbstractToolbox : public AbstractSlave<IToolbox>, public IMessageHandler {
 public:
  VM_DECLARE_UNKNOWN

  // Makes the publisher (its subject is this toolbox once Init ran).
  void InitInstance() override;

  // ISlave / IWindowPart
  void STDMETHODCALLTYPE Init(IItem* owner) noexcept override;
  void STDMETHODCALLTYPE Done() noexcept override;
  bool STDMETHODCALLTYPE IsProperWindow(HWND wnd) noexcept override;
  // Registers with the extender as a message handler; attached only when
  // that could be done.
  void STDMETHODCALLTYPE AttachWindow() noexcept override;
  void STDMETHODCALLTYPE DetachWindow() noexcept override;
  bool STDMETHODCALLTYPE IsAttached() noexcept override { return attached_; }

  // IToolbox
  ComPtr<IPublisher> STDMETHODCALLTYPE GetPublisher() noexcept override { return publisher_; }
  Variant STDMETHODCALLTYPE GetWindowParamDefault(std::wstring_view param_name,
                                                  const Variant& default_value) noexcept override;
  bool STDMETHODCALLTYPE SetWindowParam(std::wstring_view param_name,
                                        const Variant& param_value) noexcept override;

  // IMessageHandler: losing activation publishes (the user may have moved
  // elsewhere in the window); never handles the message.
  bool STDMETHODCALLTYPE BeforeMessage(Message& message) noexcept override;
  void STDMETHODCALLTYPE AfterMessage(Message& message, bool before_handled) noexcept override;

  void* FindInterface(REFIID riid) noexcept override;

 protected:
  // The class's criterion (class level: no state of the object is used).
  virtual const CriterionClass& ClassCriterion() const noexcept = 0;

  ComPtr<IWindowHandler> WindowHandler() const noexcept;
  HWND Wnd() const noexcept;
  void Publish() noexcept;

 private:
  ComPtr<IWindowPartOwner> part_owner_;
  ComPtr<IPublisher> publisher_;
  bool attached_ = false;
};

// The value name every toolbox answers.
inline constexpr wchar_t kPathParam[] = L"path";
bool IsPathParam(std::wstring_view name) noexcept;

}  // namespace vm::framework

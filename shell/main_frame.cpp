// MainFrame: creation of the main window and the two entry points the engine calls back.
#include "main_frame.h"

namespace shell {

// Creates the engine window and registers two static callbacks that find their way back through
// the object's raw pointer. Load requests go to AnswerLoadData, script calls to the function
// table, and the destroyed notification clears the window pointer. Because the engine holds that
// pointer, the object must stay alive and in place while callbacks can arrive. Both callbacks
// catch every exception, so none unwinds into the engine.
MainFrame::MainFrame(const EngineApi& api, EngineArchive* archive, ResourceTable resources, CommandSet commands)
    : m_api(api), m_archive(archive), m_resources(std::move(resources)), m_functions(api, std::move(commands)) {
  Rect frame{0, 0, 0, 0};
  m_window = m_api.CreateWindow(kCreationFlags, &frame, nullptr, this, nullptr);
  if (!m_window) return;
  m_api.SetCallback(m_window, &MainFrame::OnNotification, this);
  m_api.WindowAttachEventHandler(m_window, &MainFrame::OnScriptCall, this, kAllGroups);
}

unsigned MainFrame::OnNotification(const Notification* notification, void* param) {
  auto* self = static_cast<MainFrame*>(param);
  if (!notification || !self) return 0;
  try {
    switch (notification->code) {
      case SC_LOAD_DATA: {
        auto* load = reinterpret_cast<const LoadDataNotification*>(notification);
        return AnswerLoadData(self->m_api, load->window, load->uri, self->m_archive, self->m_resources);
      }
      case SC_ENGINE_DESTROYED:
        // Another window's end must not clear the handle of this one.
        if (notification->window == self->m_window) self->m_window = nullptr;
        return 0;
      default:
        return 0;
    }
  } catch (...) {
    // A load that threw is refused, so the engine does not take it as answered.
    return notification->code == SC_LOAD_DATA ? LOAD_DISCARD : 0;
  }
}

int MainFrame::OnScriptCall(void* tag, EngineWindow*, const char* name, unsigned argc, const Value* argv,
                            Value* result) {
  auto* self = static_cast<MainFrame*>(tag);
  if (!self) return 0;
  try {
    return self->m_functions.Call(name, argc, argv, result) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace shell

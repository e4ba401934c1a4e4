#include "app/transfer_desk_win.h"

#include <windows.h>

#include <memory>

#include "base/win_text_win.h"
#include "transfer/transfer_win.h"

namespace kv {

namespace {

class WindowsTransferDesk final : public transfer::TransferDesk {
 public:
  explicit WindowsTransferDesk(std::optional<std::string> parent = {})
      : folder_(transfer::downloads_folder(std::move(parent))) {}
  transfer::DownloadFolder& download_folder() override { return *folder_; }
  Result<transfer::FileToSend> open_file_to_send(const std::string& path) override {
    return transfer::open_file_to_send(path);
  }
  Status put_text_on_clipboard(const std::string& text) override {
    return transfer::put_text_on_clipboard(text);
  }

 private:
  std::unique_ptr<transfer::DownloadFolder> folder_;
};

}  // namespace

std::unique_ptr<transfer::TransferDesk> make_windows_transfer_desk(
    std::optional<std::string> downloads_parent) {
  return std::make_unique<WindowsTransferDesk>(std::move(downloads_parent));
}

transfer::TransferDesk& windows_transfer_desk() {
  static WindowsTransferDesk desk;
  return desk;
}

}  // namespace kv

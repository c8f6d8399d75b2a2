// The tray icon: a status-notifier item of our own on the session bus
// (org.kde.StatusNotifierItem, which the tray hosts of Linux desktops
// speak), its menu exported over com.canonical.dbusmenu, and the same menu
// drawn at the pointer for hosts that ask the item to show it.
//
// A host sends Activate on a left click, SecondaryActivate on a middle click
// and ContextMenu on a right click (only when it does not draw the exported
// menu itself); each reaches the icon handler as a click released over the
// icon. A chosen menu item reaches the menu handler with its id.
//
// Nothing here blocks: the item joins the bus, registers with every
// status-notifier watcher that appears on it, and without a bus or a host
// the program simply runs on without a visible icon.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "shell/presenter.h"

namespace norvel::shell {

struct TrayItem {
  std::string id;
  std::string text;
};

inline constexpr std::string_view kStatusNotifierItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kTrayMenuPath = "/StatusNotifierItem/Menu";
inline constexpr std::string_view kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kStatusNotifierWatcherPath = "/StatusNotifierWatcher";

// The pixels of an IconPixmap: 32-bit ARGB in network byte order, row by
// row. Empty when the image's pixels do not match its size.
std::vector<std::uint8_t> argb32_pixels(const config::RgbaImage& image);

class StatusNotifierItem {
 public:
  struct Definition {
    std::string id;       // stable name of the application (Id)
    std::string title;    // the application's name (Title)
    std::string tooltip;  // the tip's title (ToolTip)
    config::RgbaImage icon;
    bool menu_on_left_click = false;  // ItemIsMenu
    std::vector<TrayItem> menu;
  };
  struct Handlers {
    std::function<void(const TrayIconEvent&)> icon_event;
    std::function<void(std::string_view item_id)> menu_event;
    // The host asks the item to show its menu at this point of the screen.
    std::function<void(int x, int y)> show_menu;
  };

  StatusNotifierItem(Definition definition, Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Exports the item and its menu on a connection to a message bus, takes
  // the item's bus name and registers with every watcher that appears.
  // Returns at once; the rest happens as the main loop runs.
  void attach(GDBusConnection* connection);
  // The same on the session bus, once it is reached. Without one the item
  // stays off the bus, with a warning.
  void attach_to_session_bus();

  // The name the item registers with a watcher; empty until it has one.
  const std::string& service() const { return service_; }

 private:
  struct Bus;

  void on_bus(GDBusConnection* connection);
  void on_name(bool owned);
  void register_with_watcher();
  void call_item(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* item_property(const char* name) const;
  void call_menu(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* menu_property(const char* name) const;
  GVariant* menu_layout(int id, int depth, const std::vector<std::string>& names) const;
  GVariant* menu_properties(int id, const std::vector<std::string>& names) const;
  bool menu_has(int id) const;
  void menu_clicked(int id);

  Definition definition_;
  Handlers handlers_;
  std::string service_;
  std::unique_ptr<Bus> bus_;
  GCancellable* cancellable_;
};

// A menu of the tray's items, drawn at a point of the screen.
class TrayPopupMenu {
 public:
  TrayPopupMenu(const std::vector<TrayItem>& items, std::function<void(std::string_view)> chosen);
  ~TrayPopupMenu();
  TrayPopupMenu(const TrayPopupMenu&) = delete;
  TrayPopupMenu& operator=(const TrayPopupMenu&) = delete;

  void show_at(int x, int y);

 private:
  GtkWidget* menu_;
  std::function<void(std::string_view)> chosen_;
};

// The program's tray icon: the item on the session bus, and the menu it
// draws itself when a host asks for it.
class TrayIcon {
 public:
  TrayIcon(StatusNotifierItem::Definition definition,
           std::function<void(const TrayIconEvent&)> icon_event,
           std::function<void(std::string_view)> menu_event);

 private:
  TrayPopupMenu popup_;
  StatusNotifierItem item_;
};

}  // namespace norvel::shell

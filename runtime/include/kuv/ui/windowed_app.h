#pragma once

#include <map>
#include <string>
#include <vector>

namespace kuv::ui {

class WindowedAppContext;

// Base of an application driven by a WindowedAppContext.
class WindowedApp {
 public:
  WindowedApp(WindowedAppContext& context, std::string name, std::string positional_usage)
      : context_(context), name_(std::move(name)), positional_usage_(std::move(positional_usage)) {}
  WindowedApp(const WindowedApp&) = delete;
  WindowedApp& operator=(const WindowedApp&) = delete;
  virtual ~WindowedApp() = default;

  virtual bool OnInitialize() = 0;
  virtual void OnDestroy() {}
  // The exit code of a run whose loop ended normally: non-zero when the app
  // failed after OnInitialize, e.g. a start resumed from a dialog.
  virtual int ExitCodeAfterLoop() const { return 0; }

  WindowedAppContext& app_context() const { return context_; }
  const std::string& name() const { return name_; }
  const std::string& positional_usage() const { return positional_usage_; }
  const std::vector<std::string>& positional_option_names() const { return positional_option_names_; }
  const std::map<std::string, std::string>& positional_option_values() const { return positional_option_values_; }
  void set_positional_option_values(std::map<std::string, std::string> values) {
    positional_option_values_ = std::move(values);
  }

 protected:
  void set_positional_option_names(std::vector<std::string> names) { positional_option_names_ = std::move(names); }

 private:
  WindowedAppContext& context_;
  std::string name_;
  std::string positional_usage_;
  std::vector<std::string> positional_option_names_;
  std::map<std::string, std::string> positional_option_values_;
};

}  // namespace kuv::ui

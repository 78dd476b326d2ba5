/*
 * Implements a simulated backend that logs each platform request as an op, target and detail
 * record. It keeps windows, menus, trays, toasts and opened URLs in maps under one mutex, and
 * fails any operation named in the configured failures. Simulated threads run on real threads and
 * are counted in active_. Sleeps wait on a virtual clock that only advance moves, so settle can
 * tell when every thread is blocked with nothing left to run. Events a user or the system would
 * cause are injected through methods that call the installed sink. Harness installs the backend,
 * starts the program's entry on a simulated thread and shuts everything down when destroyed.
 */
#include "sim/sim.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace platform::sim {

namespace {

// Booleans appear in record details as 1 and 0, for example visible=1.
std::string on_off(bool b) { return b ? "1" : "0"; }

// An unset size is written as "-". A set size uses the stream's default double formatting, so 800
// by 600.5 prints as 800x600.5.
std::string size_text(const std::optional<LogicalSize>& s) {
    if (!s) return "-";
    std::ostringstream o;
    o << s->width << "x" << s->height;
    return o.str();
}

// The name each window operation is recorded under and looked up by in the failures. RequestClose
// goes under close_window, the name of the public function.
const char* op_name(WindowOp op) {
    switch (op) {
        case WindowOp::Show:
            return "show_window";
        case WindowOp::Hide:
            return "hide_window";
        case WindowOp::Unminimize:
            return "unminimize_window";
        case WindowOp::Minimize:
            return "minimize_window";
        case WindowOp::Focus:
            return "focus_window";
        case WindowOp::RequestClose:
            return "close_window";
        case WindowOp::Destroy:
            return "destroy_window";
        case WindowOp::ToggleMaximize:
            return "toggle_maximize_window";
        case WindowOp::StartDragging:
            return "start_dragging_window";
    }
    // Reached only for a value outside the listed enumerators.
    return "window_op";
}

}  // namespace

// Joins op, target and detail with single spaces and leaves out empty parts.
// {"navigate","main","x"} gives "navigate main x", and an empty target gives "navigate x".
std::string Record::line() const {
    std::string out = op;
    if (!target.empty()) out += " " + target;
    if (!detail.empty()) out += " " + detail;
    return out;
}

// The seed is ORed with 1 so the xorshift state never starts at zero; a zero state would only ever
// produce zeros.
SimBackend::SimBackend(Config config) : config_(std::move(config)), random_state_(config_.random_seed | 1) {}

// Destruction runs shutdown, which joins every simulated thread before the members they use go
// away.
SimBackend::~SimBackend() { shutdown(); }

// Takes mutex_ itself, so callers use it before taking the lock. Methods that already hold the
// lock push to records_ directly.
void SimBackend::record(std::string op, std::string target, std::string detail) {
    std::lock_guard lock(mutex_);
    records_.push_back({std::move(op), std::move(target), std::move(detail)});
}

// Looks up "op:target" first, then the bare op. A failure can be aimed at one window or at every
// call of an operation, and the mapped value is the error text. An entry for the exact target wins
// over the bare op.
std::optional<std::string> SimBackend::failure(const std::string& op, const std::string& target) const {
    if (auto it = config_.failures.find(op + ":" + target); it != config_.failures.end()) return it->second;
    if (auto it = config_.failures.find(op); it != config_.failures.end()) return it->second;
    return std::nullopt;
}

// --- Reading -------------------------------------------------------------------

std::vector<Record> SimBackend::records() const {
    // Each reader copies its data under the lock and returns a snapshot that later simulated work
    // cannot change.
    std::lock_guard lock(mutex_);
    return records_;
}

// An empty op selects every record. Otherwise only records of that op are kept, each formatted by
// Record::line, in the order they were recorded.
std::vector<std::string> SimBackend::lines(std::string_view op) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        if (op.empty() || r.op == op) out.push_back(r.line());
    return out;
}

std::optional<WindowState> SimBackend::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::optional<TrayState> SimBackend::tray(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return it->second;
}

std::optional<MenuItemState> SimBackend::menu_item(std::uint64_t handle) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(handle);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

// Handles listed in the menu that were never created as items are skipped silently. An unknown
// menu handle gives an empty list.
std::vector<MenuItemState> SimBackend::menu(std::uint64_t handle) const {
    std::lock_guard lock(mutex_);
    std::vector<MenuItemState> out;
    if (auto it = menus_.find(handle); it != menus_.end())
        for (auto h : it->second)
            if (auto item = items_.find(h); item != items_.end()) out.push_back(item->second);
    return out;
}

std::vector<ToastRequestData> SimBackend::toasts() const {
    std::lock_guard lock(mutex_);
    return toasts_;
}

std::vector<std::string> SimBackend::opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::string SimBackend::stderr_text() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

std::vector<std::string> SimBackend::components() const {
    std::lock_guard lock(mutex_);
    return components_;
}

std::optional<int> SimBackend::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

bool SimBackend::restarted() const {
    std::lock_guard lock(mutex_);
    return restarted_;
}

// Splits the nanosecond counter. For example, 2'500'000'000 gives 2 seconds and 500'000'000
// nanoseconds.
Instant SimBackend::virtual_now() const {
    std::lock_guard lock(mutex_);
    return {now_ns_ / 1'000'000'000u, static_cast<std::uint32_t>(now_ns_ % 1'000'000'000u)};
}

bool SimBackend::loop_started() const {
    std::lock_guard lock(mutex_);
    return loop_started_;
}

// --- Scheduling ------------------------------------------------------------------

bool SimBackend::idle_locked() const {
    // The caller holds mutex_. Idle means that no thread is counted as running, no UI work is
    // queued, and the earliest wake time still lies after now_ns_.
    if (active_ != 0 || !queue_.empty()) return false;
    // A sleeper whose time has come is about to run.
    return sleepers_.empty() || *sleepers_.begin() > now_ns_;
}

// Waits up to `limit` for idle. The predicate is checked again on every notify of changed_, which
// is why each counter change notifies. A thread that never blocks makes this throw.
void SimBackend::settle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return idle_locked(); }))
        throw std::runtime_error("the simulated threads did not settle in time");
}

// Moves virtual time forward by d in steps, stopping at each wake time within reach. Work woken
// earlier then runs and settles before later sleepers wake. With now at 0, sleepers at 10 and 30
// ms and an advance of 50 ms, time goes to 10, settles, goes to 30, settles, then goes to 50.
void SimBackend::advance(Duration d, std::chrono::milliseconds limit) {
    std::uint64_t target;
    {
        std::lock_guard lock(mutex_);
        target = now_ns_ + d.total_nanos();
    }
    for (;;) {
        settle(limit);
        std::lock_guard lock(mutex_);
        // After settle, no sleeper is due at or before now_ns_, so upper_bound finds the earliest
        // wake time still in the future.
        auto next = sleepers_.upper_bound(now_ns_);
        if (next != sleepers_.end() && *next <= target) {
            now_ns_ = *next;
            changed_.notify_all();
            continue;
        }
        // No sleeper wakes before target, so time jumps straight to it.
        now_ns_ = target;
        changed_.notify_all();
        break;
    }
    // Setting now_ns_ to target releases sleepers that wake exactly then; this settle lets them
    // run before advance returns.
    settle(limit);
}

// Counts the thread as active under the lock before it exists, so settle never sees an idle moment
// between the start and the first step. Once shutdown has begun, the body is dropped without
// running.
void SimBackend::start_thread(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (shutting_down_) return;
    ++active_;
    threads_.emplace_back([this, body = std::move(body)] {
        try {
            // Only ProcessExit and Shutdown are caught. Both end the thread quietly, the way a
            // simulated process end or shutdown unwinds it.
            body();
        } catch (const ProcessExit&) {
        } catch (const Shutdown&) {
        }
        // The thread counts itself out last, after its body, and notifies so that settle checks
        // again.
        std::lock_guard lock(mutex_);
        --active_;
        changed_.notify_all();
    });
}

// Registers the wake time and counts the thread out while it waits, so settle treats it as blocked
// until advance reaches the wake time. For example, sleeping 250 ms at 1 s of virtual time wakes
// at 1.25 s. Shutdown wakes it early and unwinds it with Shutdown.
void SimBackend::sleep(Duration duration) {
    std::unique_lock lock(mutex_);
    if (shutting_down_) throw Shutdown{};
    std::uint64_t wake = now_ns_ + duration.total_nanos();
    // Keeping the returned position lets the thread erase exactly its own entry, even when other
    // sleepers share its wake time.
    auto handle = sleepers_.insert(wake);
    --active_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ns_ >= wake || shutting_down_; });
    sleepers_.erase(handle);
    // Counts itself back in before releasing the lock, so no idle moment shows between being woken
    // and running.
    ++active_;
    changed_.notify_all();
    if (shutting_down_) throw Shutdown{};
}

Instant SimBackend::now() { return virtual_now(); }

// Sets the shutdown and loop-end flags, drops the queued UI work, then joins threads until none
// are left. Each batch is taken under the lock but joined outside it, so exiting threads can still
// take mutex_ to count themselves out.
void SimBackend::shutdown() {
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        shutting_down_ = true;
        loop_ended_ = true;
        // The queue is taken out under the lock and destroyed after the lock is released, so the
        // closures' destructors run without mutex_ held.
        dropped.swap(queue_);
        changed_.notify_all();
    }
    dropped.clear();  // breaks the promises of work that will never run
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (threads_.empty()) break;
            threads.swap(threads_);
        }
        for (auto& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
    }
}

// --- Event loop ------------------------------------------------------------------

void SimBackend::set_sink(BackendSink* sink) { sink_ = sink; }

// One loop per backend. The creating thread becomes the UI thread that is_ui_thread compares
// against. fail_event_loop is checked first, before a second loop is refused.
Result<void> SimBackend::create_event_loop() {
    if (config_.fail_event_loop) return Error("the simulated event loop cannot be created");
    std::lock_guard lock(mutex_);
    if (loop_created_) return Error("an event loop exists already");
    loop_created_ = true;
    ui_thread_ = std::this_thread::get_id();
    return success();
}

bool SimBackend::is_ui_thread() const {
    std::lock_guard lock(mutex_);
    return loop_created_ && std::this_thread::get_id() == ui_thread_;
}

// Returns false before a loop exists and after it has ended, so the caller learns the work will
// never run.
bool SimBackend::post_to_ui(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (loop_ended_ || !loop_created_) return false;
    queue_.push_back(std::move(work));
    changed_.notify_all();
    return true;
}

// on_ready runs without the lock, before the first task. While the queue is empty, the UI thread
// counts itself out like a sleeper and counts itself back in when woken.
int SimBackend::run_loop(std::function<void()> on_ready) {
    {
        std::lock_guard lock(mutex_);
        loop_started_ = true;
    }
    on_ready();
    std::unique_lock lock(mutex_);
    while (!loop_ended_) {
        if (queue_.empty()) {
            --active_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !queue_.empty() || loop_ended_; });
            ++active_;
            continue;
        }
        auto work = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released around each task, so the task can post more work, record, or call
        // into the backend, all of which take mutex_.
        lock.unlock();
        work();  // a simulated process end propagates out of the loop
        // The task is destroyed before the lock is taken again, so its destructors do not run
        // under mutex_.
        work = nullptr;
        lock.lock();
    }
    // Gives 0 when the loop ended without an exit code, for example through shutdown.
    return exit_code_.value_or(0);
}

// The caller holds mutex_. The first code wins, so a later exit, fatal or restart keeps the
// earlier code.
void SimBackend::end_process_locked(int code) {
    if (!exit_code_) exit_code_ = code;
    loop_ended_ = true;
    changed_.notify_all();
}

// Records the exit, ends the loop and drops pending UI work. It then throws ProcessExit, which
// unwinds the calling simulated thread or escapes run_loop on the UI thread. It never returns.
void SimBackend::exit_process(int code) {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        records_.push_back({"exit_process", "", std::to_string(code)});
        end_process_locked(code);
        dropped.swap(queue_);
    }
    dropped.clear();
    throw ProcessExit{code};
}

// Like exit_process with code 1; the message also goes to the simulated standard error, followed
// by a newline.
void SimBackend::fatal(std::string_view message) {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stderr_ += std::string(message) + "\n";
        records_.push_back({"fatal", "", std::string(message)});
        end_process_locked(1);
        dropped.swap(queue_);
    }
    dropped.clear();
    throw ProcessExit{1};
}

// Ends like an exit with code 0 and also sets the restarted flag that tests read through
// restarted().
void SimBackend::restart_process() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        records_.push_back({"restart_app", "", ""});
        restarted_ = true;
        end_process_locked(0);
        dropped.swap(queue_);
    }
    dropped.clear();
    throw ProcessExit{0};
}

// Names are kept in call order, duplicates included.
void SimBackend::component_initialized(const std::string& name) {
    std::lock_guard lock(mutex_);
    components_.push_back(name);
}

// --- Services --------------------------------------------------------------------

void SimBackend::random_bytes(std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    for (auto& byte : out) {
        // xorshift64*: deterministic, good enough to tell draws apart.
        random_state_ ^= random_state_ >> 12;
        random_state_ ^= random_state_ << 25;
        random_state_ ^= random_state_ >> 27;
        // Each output byte is the top 8 bits of the multiplied state, with one state step per
        // byte.
        byte = static_cast<std::uint8_t>((random_state_ * 0x2545F4914F6CDD1Dull) >> 56);
    }
}

// Appended exactly as given, with no newline added.
void SimBackend::write_stderr(std::string_view text) {
    std::lock_guard lock(mutex_);
    stderr_ += text;
}

Result<std::filesystem::path> SimBackend::roaming_data_dir() {
    // An error when the configuration leaves this folder unset.
    if (!config_.roaming_data_dir) return Error("the roaming application-data folder is not available");
    return *config_.roaming_data_dir;
}

Result<std::filesystem::path> SimBackend::local_data_dir() {
    if (!config_.local_data_dir) return Error("the local application-data folder is not available");
    return *config_.local_data_dir;
}

// Uses the configured folder when there is one; otherwise defers to Backend::kept_data_dir.
Result<std::filesystem::path> SimBackend::kept_data_dir() {
    if (config_.kept_data_dir) return *config_.kept_data_dir;
    return Backend::kept_data_dir();
}

// The identifier is recorded either way. Only the primary role sets instance_acquired_.
Result<InstanceRole> SimBackend::acquire_single_instance(const std::string& identifier) {
    record("acquire_single_instance", identifier);
    if (config_.other_instance_running) return InstanceRole::Secondary;
    instance_acquired_ = true;
    return InstanceRole::Primary;
}

// The detail is each argument followed by a space, then cwd=. Arguments a and b with folder /w
// give "a b cwd=/w". An unreachable primary answers false without an error, unlike a refused
// hand-over, which returns an Error.
Result<bool> SimBackend::hand_over_to_primary(const std::string& identifier, const std::vector<std::string>& args,
                                              const std::string& cwd) {
    std::string detail;
    for (const auto& a : args) detail += a + " ";
    detail += "cwd=" + cwd;
    if (!config_.other_instance_reachable) {
        record("hand_over_failed", identifier, detail);
        return false;
    }
    // Reached, but the hand-over fails there ("hand_over_to_primary" in
    // the failures).
    if (auto text = failure("hand_over_to_primary", identifier)) {
        record("hand_over_refused", identifier, detail);
        return Error(*text);
    }
    record("hand_over", identifier, detail);
    return true;
}

Result<void> SimBackend::show_toast(const ToastRequestData& toast) {
    // The request is recorded before the failure check, so a failed toast still shows in the
    // records. Only successful toasts are kept for toasts(), and a missing picture is written as
    // "-".
    record("show_toast", toast.app_id, toast.title + " | " + toast.body + " | " + toast.picture_path.value_or("-"));
    if (auto f = failure("show_toast", "")) return Error(*f);
    std::lock_guard lock(mutex_);
    toasts_.push_back(toast);
    return success();
}

Result<void> SimBackend::open_with_default_handler(const std::string& url) {
    // Recorded even when it fails. Only successful opens appear in opened_urls().
    record("open_with_default_handler", "", url);
    if (auto f = failure("open_with_default_handler", "")) return Error(*f);
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return success();
}

// Runs the job on a new simulated thread and blocks the caller until the job ends. The caller
// counts itself out while waiting. The done flag is shared, so it outlives whichever side finishes
// first.
void SimBackend::run_blocking(std::function<void()> job) {
    auto done = std::make_shared<bool>(false);
    start_thread([this, job = std::move(job), done] {
        // Set however the job ends; the waiting caller becomes active again
        // in the same step, so the harness never sees a moment in which
        // nobody is counted.
        struct Finish {
            SimBackend* sim;
            std::shared_ptr<bool> done;
            ~Finish() {
                std::lock_guard lock(sim->mutex_);
                *done = true;
                ++sim->active_;
                sim->changed_.notify_all();
            }
        } finish{this, done};
        job();
    });
    std::unique_lock lock(mutex_);
    --active_;
    changed_.notify_all();
    // Wakes on completion or on shutdown. During shutdown the job may never have run, because
    // start_thread drops bodies once shutting_down_ is set.
    changed_.wait(lock, [&] { return *done || shutting_down_; });
    if (!*done) {
        ++active_;
        throw Shutdown{};
    }
}

namespace {

// An unparsable URL is not loopback. Hosts are compared as exact texts, so the IPv6 loopback
// matches only in its bracketed form.
bool is_loopback_url(const std::string& text) {
    auto parsed = url::parse_url(text);
    if (!parsed) return false;
    return parsed->host == "127.0.0.1" || parsed->host == "[::1]" || parsed->host == "localhost";
}

}  // namespace

// Works on a copy so that a configured stall limit replaces the caller's. The detail keeps the
// last Accept header and the time limit in whole milliseconds, so 1.5 seconds is written as
// limit=1500ms.
Result<void> SimBackend::http_get(const HttpRequest& given, HttpReceiver& receiver) {
    HttpRequest request = given;
    if (config_.http_stall_limit) request.stall_limit = *config_.http_stall_limit;
    std::string detail;
    for (const auto& h : request.headers)
        if (h.name == "Accept") detail = "accept=" + h.value;
    if (request.time_limit) detail += " limit=" + std::to_string(request.time_limit->total_nanos() / 1'000'000u) + "ms";
    record("http_get", request.url, detail);
    if (auto f = failure("http_get", "")) return Error(*f);
    // Loopback requests are handed to Backend::http_get, outside the simulation of silent hosts.
    if (is_loopback_url(request.url)) return Backend::http_get(request, receiver);
    // Any other host never answers: the request ends at its time limit or
    // at its stall limit, whichever comes first.
    if (request.time_limit && *request.time_limit <= request.stall_limit) {
        sleep(*request.time_limit);
        return Error(http_send_error_text(request.url, "operation timed out"));
    }
    sleep(request.stall_limit);
    return Error(http_send_error_text(request.url, http_stall_text(request.stall_limit)));
}

Result<std::filesystem::path> SimBackend::current_exe() {
    if (!config_.exe_path) return Error("the program's file cannot be found");
    return *config_.exe_path;
}

Result<std::filesystem::path> SimBackend::temp_dir() {
    if (!config_.temp_dir) return Error("the temporary folder is not available");
    return *config_.temp_dir;
}

// Starts nothing: the file and parameters are recorded, and the configured result is returned as
// the launch's answer.
int SimBackend::launch_installer(const std::string& file, const std::string& parameters) {
    record("launch_installer", file, parameters);
    return config_.installer_launch_result;
}

// Records the configured answer, or "none", and returns it unchanged.
std::optional<int> SimBackend::installer_launch_refusal(const std::string& file) {
    record("installer_launch_refusal", file,
           config_.installer_launch_refusal ? std::to_string(*config_.installer_launch_refusal) : "none");
    return config_.installer_launch_refusal;
}

// --- Windows ---------------------------------------------------------------------

Result<void> SimBackend::create_window(const WindowSpec& spec) {
    // Records every option in one detail line before the failures are checked, so a failed
    // creation still shows in the records.
    const auto& o = spec.options;
    record("create_window", o.label,
           "url=" + spec.start_url + " title=" + o.title + " size=" + size_text(o.inner_size) +
               " min=" + size_text(o.min_inner_size) + " visible=" + on_off(o.visible) +
               " decorations=" + on_off(o.decorations) + " shadow=" + on_off(o.shadow) +
               " drag_drop=" + on_off(o.native_drag_drop) + " resizable=" + on_off(o.resizable) +
               " maximizable=" + on_off(o.maximizable) + " center=" + on_off(o.center) +
               " focused=" + on_off(o.focused) + " scripts=" + std::to_string(o.init_scripts.size()));
    if (auto f = failure("create_window", o.label)) return Error(*f);
    {
        std::lock_guard lock(mutex_);
        WindowState w;
        w.spec = spec;
        w.visible = o.visible;
        w.decorations = o.decorations;
        // A window created hidden never starts focused.
        w.focused = o.visible && o.focused;
        if (o.inner_size) {
            // The cast truncates fractional logical sizes toward zero, so 800.7 becomes 800.
            w.width = static_cast<std::uint32_t>(o.inner_size->width);
            w.height = static_cast<std::uint32_t>(o.inner_size->height);
        }
        windows_[o.label] = std::move(w);
        // window_order_ keeps creation order for window_labels. Destroying a window does not
        // remove its label here; window_labels filters against windows_ instead.
        window_order_.push_back(o.label);
    }
    // The first navigation of a new webview is asked about like any other.
    bool allowed = sink_ ? sink_->navigation_requested(o.label, spec.start_url) : true;
    // The lock is taken only after the sink answers, because the sink's handler may call back into
    // the backend. A refused first navigation leaves the url at its default.
    std::lock_guard lock(mutex_);
    if (allowed) windows_[o.label].url = spec.start_url;
    return success();
}

bool SimBackend::window_exists(const std::string& label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

// Erases the window under the lock, then reports Destroyed to the sink outside it. An unknown
// label is still recorded and still reported.
void SimBackend::destroy_window(const std::string& label) {
    {
        std::lock_guard lock(mutex_);
        records_.push_back({"destroy_window", label, ""});
        windows_.erase(label);
    }
    if (sink_) sink_->window_event(label, WindowEventKind::Destroyed);
}

// Failures are checked before the window is looked up, so a configured failure wins even for an
// unknown label. Close and destroy act after the lock is released, because they call the sink.
Result<void> SimBackend::window_op(const std::string& label, WindowOp op) {
    record(op_name(op), label);
    if (auto f = failure(op_name(op), label)) return Error(*f);
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return Error("window not found");
        auto& w = it->second;
        switch (op) {
            case WindowOp::Show:
                w.visible = true;
                break;
            case WindowOp::Hide:
                w.visible = false;
                w.focused = false;
                break;
            case WindowOp::Unminimize:
                w.minimized = false;
                break;
            case WindowOp::Minimize:
                w.minimized = true;
                break;
            case WindowOp::Focus:
                // Focus is exclusive: every other window loses it, the focused window included
                // before it is set again.
                for (auto& [l, other] : windows_) other.focused = false;
                w.focused = true;
                break;
            case WindowOp::ToggleMaximize:
                // With window_manager_defers_states the request is only recorded. The state
                // changes when user_changes_window_state reports it.
                if (!config_.window_manager_defers_states) w.maximized = !w.maximized;
                break;
            case WindowOp::StartDragging:
            case WindowOp::RequestClose:
            case WindowOp::Destroy:
                break;
        }
    }
    if (op == WindowOp::RequestClose) {
        // Without a sink the close always goes through; with a sink, its answer decides whether
        // the window is destroyed.
        if (!sink_ || sink_->window_close_requested(label)) destroy_window(label);
    } else if (op == WindowOp::Destroy) {
        destroy_window(label);
    }
    return success();
}

Result<bool> SimBackend::window_is_maximized(const std::string& label) {
    auto w = window(label);
    if (!w) return Error("window not found");
    return w->maximized;
}

// Works on a copy taken by window(), so no lock is held. Sizes come from the creation options
// rather than later changes, inner and outer sizes are equal, and the theme is always dark.
Result<WindowInfo> SimBackend::window_info(const std::string& label) {
    auto w = window(label);
    if (!w) return Error("window not found");
    const auto& o = w->spec.options;
    WindowInfo info;
    info.title = o.title;
    info.visible = w->visible;
    info.minimized = w->minimized;
    info.maximized = w->maximized;
    info.focused = w->focused;
    info.decorated = w->decorations;
    info.resizable = o.resizable;
    info.maximizable = o.maximizable;
    info.minimizable = o.minimizable;
    info.closable = o.closable;
    if (o.inner_size) {
        info.inner_width = info.outer_width = static_cast<std::uint32_t>(o.inner_size->width);
        info.inner_height = info.outer_height = static_cast<std::uint32_t>(o.inner_size->height);
    }
    info.theme = "dark";
    return info;
}

// Lists the windows that still exist, in creation order.
std::vector<std::string> SimBackend::window_labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& label : window_order_)
        if (windows_.contains(label)) labels.push_back(label);
    return labels;
}

// Every existing window is on the first configured monitor. There is none when no monitors are
// configured or the window is unknown.
std::optional<MonitorInfo> SimBackend::monitor_of(const std::string& label) {
    if (!window_exists(label) || config_.monitors.empty()) return std::nullopt;
    return config_.monitors.front();
}

Result<void> SimBackend::set_window_decorations(const std::string& label, bool on) {
    record("set_window_decorations", label, on_off(on));
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Error("window not found");
    it->second.decorations = on;
    return success();
}

Result<void> SimBackend::set_window_badge_count(const std::string& label, std::optional<std::int64_t> count) {
    record("set_window_badge_count", label, count ? std::to_string(*count) : "none");
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Error("window not found");
    it->second.badge_count = count;
    return success();
}

Result<void> SimBackend::set_window_overlay_icon(const std::string& label, const std::optional<RgbaImage>& icon) {
    record("set_window_overlay_icon", label,
           icon ? std::to_string(icon->width) + "x" + std::to_string(icon->height) : "none");
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Error("window not found");
    it->second.overlay = icon;
    return success();
}

Result<WindowGeometry> SimBackend::window_geometry(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Error("window not found");
    const auto& w = it->second;
    return WindowGeometry{w.x,         w.y,          w.width,   w.height,     w.maximized,
                          w.minimized, w.fullscreen, w.visible, w.decorations};
}

// Each detail part starts with a space, which substr(1) removes from the first part only. The
// detail then reads, for example, "size=800x600 maximized=1".
Result<void> SimBackend::apply_window_geometry(const std::string& label, const GeometryChange& change) {
    std::string detail;
    if (change.size)
        detail += " size=" + std::to_string(change.size->first) + "x" + std::to_string(change.size->second);
    if (change.position)
        detail += " position=" + std::to_string(change.position->first) + "," + std::to_string(change.position->second);
    if (change.maximized) detail += " maximized=" + on_off(*change.maximized);
    if (change.fullscreen) detail += " fullscreen=" + on_off(*change.fullscreen);
    if (change.visible) detail += " visible=" + on_off(*change.visible);
    if (change.decorated) detail += " decorations=" + on_off(*change.decorated);
    record("apply_window_geometry", label, detail.empty() ? detail : detail.substr(1));
    bool new_state = false;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return Error("window not found");
        auto& w = it->second;
        if (change.size) std::tie(w.width, w.height) = *change.size;
        if (change.position) std::tie(w.x, w.y) = *change.position;
        if (!config_.window_manager_defers_states) {
            // Only a maximized or fullscreen value that differs from the current one counts as
            // new. Size, position, visibility and decoration changes send no event here.
            new_state = (change.maximized && *change.maximized != w.maximized) ||
                        (change.fullscreen && *change.fullscreen != w.fullscreen);
            if (change.maximized) w.maximized = *change.maximized;
            if (change.fullscreen) w.fullscreen = *change.fullscreen;
        }
        if (change.visible) w.visible = *change.visible;
        if (change.decorated) w.decorations = *change.decorated;
    }
    // The window manager tells of the states it gave, as of those the user
    // chose.
    if (new_state && sink_) sink_->window_event(label, WindowEventKind::Resized);
    return success();
}

// Simulates the user moving and resizing a window. Unknown labels are ignored; otherwise both
// Moved and Resized go to the sink, in that order.
void SimBackend::user_places_window(const std::string& label, std::int32_t x, std::int32_t y, std::uint32_t width,
                                    std::uint32_t height) {
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        it->second.x = x;
        it->second.y = y;
        it->second.width = width;
        it->second.height = height;
    }
    if (sink_) {
        sink_->window_event(label, WindowEventKind::Moved);
        sink_->window_event(label, WindowEventKind::Resized);
    }
}

// Simulates the window manager reporting states. All three flags are overwritten together and
// reported as one Resized event.
void SimBackend::user_changes_window_state(const std::string& label, bool maximized, bool minimized, bool fullscreen) {
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        it->second.maximized = maximized;
        it->second.minimized = minimized;
        it->second.fullscreen = fullscreen;
    }
    if (sink_) sink_->window_event(label, WindowEventKind::Resized);
}

// The url changes only when the sink allows the navigation, yet a refused navigation still returns
// success.
Result<void> SimBackend::navigate(const std::string& label, const std::string& url) {
    record("navigate", label, url);
    if (auto f = failure("navigate", label)) return Error(*f);
    if (!window_exists(label)) return Error("webview not found");
    bool allowed = sink_ ? sink_->navigation_requested(label, url) : true;
    std::lock_guard lock(mutex_);
    if (allowed)
        if (auto it = windows_.find(label); it != windows_.end()) it->second.url = url;
    return success();
}

// Not recorded. A configured failure is checked before the window lookup.
Result<std::string> SimBackend::current_url(const std::string& label) {
    if (auto f = failure("current_url", label)) return Error(*f);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return Error("webview not found");
    return it->second.url;
}

// --- Menus and tray ----------------------------------------------------------------

Result<void> SimBackend::create_menu_item(std::uint64_t handle, const std::string& id, const std::string& text,
                                          bool enabled) {
    // The caller chooses the handle, and a reused handle replaces the earlier item. The record is
    // written even when creation fails.
    record("create_menu_item", id, text + " enabled=" + on_off(enabled));
    if (auto f = failure("create_menu_item", id)) return Error(*f);
    std::lock_guard lock(mutex_);
    items_[handle] = {id, text, enabled, false};
    return success();
}

Result<void> SimBackend::create_menu_separator(std::uint64_t handle) {
    record("create_menu_separator", "");
    if (auto f = failure("create_menu_separator", "")) return Error(*f);
    std::lock_guard lock(mutex_);
    // A separator has an empty id and text, counts as enabled and sets the separator flag.
    items_[handle] = {"", "", true, true};
    return success();
}

// The detail lists item ids in order, with --- for separators and ? for handles never created, for
// example "open --- quit".
Result<void> SimBackend::create_menu(std::uint64_t handle, const std::vector<std::uint64_t>& items) {
    std::string detail;
    {
        std::lock_guard lock(mutex_);
        for (auto h : items) {
            auto it = items_.find(h);
            detail += (it == items_.end() ? "?" : it->second.separator ? "---" : it->second.id) + " ";
        }
    }
    // Removes the trailing space left by the last entry.
    if (!detail.empty()) detail.pop_back();
    record("create_menu", "", detail);
    if (auto f = failure("create_menu", "")) return Error(*f);
    std::lock_guard lock(mutex_);
    menus_[handle] = items;
    return success();
}

// Recorded under the item's id rather than its handle. Unknown handles fail without a record.
Result<void> SimBackend::set_menu_item_enabled(std::uint64_t handle, bool enabled) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(handle);
    if (it == items_.end()) return Error("menu item not found");
    records_.push_back({"set_menu_item_enabled", it->second.id, on_off(enabled)});
    it->second.enabled = enabled;
    return success();
}

Result<void> SimBackend::set_menu_item_text(std::uint64_t handle, const std::string& text) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(handle);
    if (it == items_.end()) return Error("menu item not found");
    records_.push_back({"set_menu_item_text", it->second.id, text});
    it->second.text = text;
    return success();
}

Result<void> SimBackend::create_tray_icon(const std::string& id, const std::optional<std::string>& tooltip,
                                          const std::optional<RgbaImage>& icon, std::optional<std::uint64_t> menu,
                                          bool menu_on_left_click) {
    // A second icon with the same id replaces the first in trays_.
    record("create_tray_icon", id,
           "tooltip=" + tooltip.value_or("-") + " icon=" + (icon ? "yes" : "no") + " menu=" + (menu ? "yes" : "no") +
               " menu_on_left_click=" + on_off(menu_on_left_click));
    if (auto f = failure("create_tray_icon", id)) return Error(*f);
    std::lock_guard lock(mutex_);
    trays_[id] = {tooltip, icon, menu, menu_on_left_click};
    return success();
}

bool SimBackend::tray_icon_exists(const std::string& id) {
    std::lock_guard lock(mutex_);
    return trays_.contains(id);
}

Result<void> SimBackend::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
    record("set_tray_tooltip", id, tooltip);
    std::lock_guard lock(mutex_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return Error("tray icon not found");
    it->second.tooltip = tooltip;
    return success();
}

void SimBackend::remove_tray_icons() {
    // Clears every tray icon at once; nothing is reported to the sink.
    record("remove_tray_icons", "");
    std::lock_guard lock(mutex_);
    trays_.clear();
}

// --- Icon resource ---------------------------------------------------------------

// Serves the configured icon the way the system hands out icon bitmaps: one
// colour bitmap in blue-green-red-alpha order and an all-clear mask.
class SimBackend::ProgramIcons final : public IconSource {
public:
    // Keeps its own copy of the configured icon for the life of the source.
    explicit ProgramIcons(RgbaImage icon) : icon_(std::move(icon)) {}

protected:
    IconMetrics do_default_icon_metrics() override {
        return {static_cast<std::int32_t>(icon_.width), static_cast<std::int32_t>(icon_.height)};
    }
    std::optional<IconHandle> do_load_program_icon(std::uint16_t, std::int32_t, std::int32_t) override {
        // Every load succeeds with the same handle, whatever id and size are asked for.
        return IconHandle{1};
    }
    // Handle 1 stands for the colour bitmap and handle 2 for the mask. do_read_bitmap tells them
    // apart by these values.
    RawIconBitmaps do_icon_bitmaps(IconHandle) override { return {BitmapHandle{1}, BitmapHandle{2}}; }
    std::optional<std::uint32_t> do_read_bitmap(BitmapHandle bitmap, std::uint32_t width, std::uint32_t height,
                                                std::span<std::uint8_t> out) override {
        // Only the icon's own size can be read; any other size fails the read outright.
        if (width != icon_.width || height != icon_.height) return std::nullopt;
        // For the colour bitmap, red and blue are swapped, so RGBA (10,20,30,255) is written as
        // 30,20,10,255. The mask reads as all zero.
        for (std::size_t i = 0; i + 3 < icon_.pixels.size(); i += 4) {
            bool colour = bitmap == BitmapHandle{1};
            out[i] = colour ? icon_.pixels[i + 2] : 0;
            out[i + 1] = colour ? icon_.pixels[i + 1] : 0;
            out[i + 2] = colour ? icon_.pixels[i] : 0;
            out[i + 3] = colour ? icon_.pixels[i + 3] : 0;
        }
        // Reports every row as copied.
        return height;
    }
    // The handles own nothing, so handing them back frees nothing.
    void delete_bitmap(BitmapHandle) noexcept override {}
    void destroy_icon(IconHandle) noexcept override {}

private:
    RgbaImage icon_;
};

// Null when no program icon is configured. Otherwise the source is built on first use and reused
// after that.
IconSource* SimBackend::icon_source() {
    if (!config_.program_icon) return nullptr;
    if (!icons_) icons_ = std::make_unique<ProgramIcons>(*config_.program_icon);
    return icons_.get();
}

// --- Injected events -----------------------------------------------------------------

bool SimBackend::request_close(const std::string& label) {
    // Unknown windows answer false without a record. Otherwise the answer is true only when the
    // window was destroyed.
    if (!window_exists(label)) return false;
    record("close_requested", label);
    if (sink_ && !sink_->window_close_requested(label)) return false;
    destroy_window(label);
    return true;
}

bool SimBackend::user_navigation(const std::string& label, const std::string& url) {
    // Nothing is recorded and no failures are consulted. The answer is the sink's, or true without
    // a sink, even when the window does not exist.
    bool allowed = sink_ ? sink_->navigation_requested(label, url) : true;
    std::lock_guard lock(mutex_);
    if (allowed)
        if (auto it = windows_.find(label); it != windows_.end()) it->second.url = url;
    return allowed;
}

NewWindowAnswer SimBackend::new_window(const std::string& label, const std::string& url) {
    // Asks with empty window features. Without a sink the answer is Allow.
    return sink_ ? sink_->new_window_requested(label, url, {}) : NewWindowAnswer::Allow;
}

PermissionAnswer SimBackend::permission(const std::string& label, std::uint32_t kind) {
    // Without a sink the answer is Default.
    return sink_ ? sink_->permission_requested(label, kind) : PermissionAnswer::Default;
}

void SimBackend::page_load(const std::string& label, const std::string& url, PageLoadEvent event) {
    if (sink_) sink_->page_load(label, url, event);
}

CallAnswer SimBackend::call(const std::string& label, const std::string& page_url, const std::string& name,
                            CommandPayload payload) {
    // The answer must be set before command_call returns. The callback holds its own share of the
    // slot, so the slot stays valid even if the callback is kept for later.
    auto answer = std::make_shared<std::optional<CallAnswer>>();
    if (sink_)
        sink_->command_call(label, page_url, name, std::move(payload), [answer](bool ok, std::string json) {
            *answer = CallAnswer{ok, std::move(json)};
        });
    // Also throws when there is no sink, since then nothing answers the call.
    if (!*answer) throw std::runtime_error("the call to " + name + " was left unanswered");
    return **answer;
}

void SimBackend::menu_event(const std::string& id) {
    if (sink_) sink_->menu_event(id);
}

void SimBackend::tray_event(const TrayIconEvent& event) {
    if (sink_) sink_->tray_event(event);
}

void SimBackend::second_start(const std::vector<std::string>& args, const std::string& cwd) {
    if (sink_) sink_->second_instance(args, cwd);
}

void SimBackend::app_event(const std::string& name, const std::string& payload) {
    if (sink_) sink_->app_event(name, payload);
}

// The url must begin with the configured origin, trailing slash ignored, followed by its end or by
// "/". With origin O, the url O/a/b?x=1#f gives the path /a/b, and O plus "x/" is refused.
LocalPageResponse SimBackend::fetch_local_page(const std::string& url, const std::string& method) {
    std::string origin = config_.local_origin;
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    if (url.compare(0, origin.size(), origin) != 0 || (url.size() > origin.size() && url[origin.size()] != '/'))
        throw std::runtime_error(url + " is not on the local page origin " + origin);
    // The path as a webview sends it: without query and fragment.
    std::string path = url.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    // A url equal to the origin asks for "/".
    if (path.empty()) path = "/";
    if (!sink_) throw std::runtime_error("no program serves local pages");
    return sink_->local_page_request(method, path);
}

// --- Harness -------------------------------------------------------------------------

Harness::Harness(Config config) {
    // The raw pointer is taken before ownership moves to install_backend; it stays valid until the
    // destructor uninstalls the backend.
    auto sim = std::make_unique<SimBackend>(std::move(config));
    sim_ = sim.get();
    install_backend(std::move(sim));
}

// Shuts down first, so every simulated thread is joined before the running app is released and the
// backend uninstalled.
Harness::~Harness() {
    sim_->shutdown();
    release_running_app();
    install_backend(nullptr);
}

// Runs the entry as a simulated thread and returns once everything has settled.
void Harness::start(std::function<void()> entry) {
    sim_->start_thread(std::move(entry));
    settle();
}

// Both helpers pass the harness's limit_ as the time bound for settling.
void Harness::settle() { sim_->settle(limit_); }

void Harness::advance(Duration d) { sim_->advance(d, limit_); }

}  // namespace platform::sim

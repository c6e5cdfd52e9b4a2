#include "daemon/kernel_clients/kernel_clients.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace tarnwick::daemon {

namespace {

std::string hex_status(tarnwick_status s) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(s));
    return text;
}

// Another user may change it: its group or others may write it, or its
// owner is neither root nor us.
std::optional<std::string> foreign(const struct stat& st, const std::string& what) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return what + " belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return what + " can be written by other users";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> module_refusal(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "cannot find it";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (auto why = foreign(st, "the file")) return why;
    const std::filesystem::path dir = std::filesystem::absolute(path).parent_path();
    if (::stat(dir.c_str(), &st) != 0) return "cannot find its directory";
    // A sticky directory (as /tmp) lets nobody replace another user's file.
    if (!(st.st_mode & S_ISVTX))
        if (auto why = foreign(st, "its directory")) return why;
    return std::nullopt;
}

struct KernelClients::Client {
    std::filesystem::path path;
    void* module = nullptr;
    tarnwick_client_unload_fn unload = nullptr;
    void* state = nullptr;
    std::unique_ptr<ClientServices> services;
};

KernelClients::KernelClients(platform::Kernel& kernel, driver::Driver& driver, ClientServices::Log log)
    : kernel_(kernel), driver_(driver), log_(std::move(log)) {}

KernelClients::~KernelClients() { unload_all(); }

KernelClients::Loaded KernelClients::load(const std::filesystem::path& path) {
    Loaded r;
    const std::string name = path.filename().string();
    auto refuse = [&](std::string why) {
        r.error = "kernel client " + path.string() + " not loaded: " + std::move(why);
        if (log_) log_(r.error);
        return r;
    };
    if (auto why = module_refusal(path)) return refuse(*why);
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* e = ::dlerror();
        return refuse(e ? e : "dlopen failed");
    }
    auto entry = reinterpret_cast<tarnwick_client_load_fn>(::dlsym(module, TARNWICK_CLIENT_LOAD));
    auto exit = reinterpret_cast<tarnwick_client_unload_fn>(::dlsym(module, TARNWICK_CLIENT_UNLOAD));
    if (entry == nullptr) {
        ::dlclose(module);
        return refuse("it has no " TARNWICK_CLIENT_LOAD);
    }
    auto c = std::make_unique<Client>();
    c->path = path;
    c->module = module;
    c->unload = exit;
    c->services = std::make_unique<ClientServices>(kernel_, driver_, name, log_);
    r.status = entry(c->services->table(), &c->state);
    if (!TARNWICK_SUCCESS(r.status)) {
        // A failed load leaves nothing behind.
        c->services->close_all();
        c->services.reset();
        ::dlclose(module);
        return refuse("its load failed with status " + hex_status(r.status));
    }
    if (log_) log_("kernel client " + path.string() + " loaded");
    r.loaded = true;
    clients_.push_back(std::move(c));
    return r;
}

void KernelClients::unload(Client& c) {
    if (c.unload) c.unload(c.state);
    c.services->close_all();
    c.services.reset();
    ::dlclose(c.module);
    if (log_) log_("kernel client " + c.path.string() + " unloaded");
}

void KernelClients::unload_all() {
    while (!clients_.empty()) {
        unload(*clients_.back());
        clients_.pop_back();
    }
}

}  // namespace tarnwick::daemon

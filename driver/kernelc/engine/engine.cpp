#include "engine/engine.h"

#include <pthread.h>

#include <exception>

#include "engine/interp.h"

namespace tarnwick::kernelc {

Engine::Engine(Host& host, Limits limits, const BuiltinRegistry& builtins)
    : host_(host), limits_(limits), builtins_(builtins) {}

RunResult Engine::run_here(std::string_view program, const std::vector<std::string>& argv) {
    RunResult r;
    Interp in(host_, builtins_, limits_, memory_, owner_);
    in.front().reader = host_.include_reader();
    auto set_error = [&](int number, Position at) {
        r.error = number;
        r.exit_code = number;
        r.position = at;
        r.file_name = std::string(in.front().includes.name(at.file_index));
        r.message = std::string(error_message(number));
    };
    try {
        r.exit_code = in.run(program, argv);
    } catch (const KcError& e) {
        set_error(e.number, Position{e.file_index, e.line});
    } catch (const RunExit& x) {
        r.exit_code = x.value;
        r.stopped = x.stopped;
    } catch (const LongJump&) {
        set_error(59, in.position());
    } catch (const std::exception&) {
        // Memory the interpreter could not get (or any other failure of the
        // host library) ends the run as "out of memory" instead of escaping.
        set_error(35, in.position());
    }
    host_.console_flush_output();
    return r;
}

RunResult Engine::run(std::string_view program, std::vector<std::string> argv) {
    struct Job {
        Engine* self;
        std::string_view program;
        const std::vector<std::string>* argv;
        RunResult result;
        std::exception_ptr failure;
    } job{this, program, &argv, {}, nullptr};
    auto body = [](void* p) -> void* {
        Job& j = *static_cast<Job*>(p);
        try {
            j.result = j.self->run_here(j.program, *j.argv);
        } catch (...) {
            j.failure = std::current_exception();
        }
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, body, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return run_here(program, argv);  // no thread: run on the caller's stack
    pthread_join(thread, nullptr);
    if (job.failure) std::rethrow_exception(job.failure);
    return job.result;
}

}  // namespace tarnwick::kernelc

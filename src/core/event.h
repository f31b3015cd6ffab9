#pragma once
// Events and pulled data points: the glue between components.
// An event is fired synchronously: every handler runs to completion, in bind order, on the
// firing thread, before the firing component goes on. Bind during wiring only, never while
// the event can fire. Firing allocates nothing; binding does.
#include <functional>
#include <utility>
#include <vector>

namespace twincw {

template <class... Args>
class Event {
public:
    void bind(std::function<void(Args...)> handler) { m_handlers.push_back(std::move(handler)); }
    void operator()(Args... args) const {
        for (const auto& h : m_handlers) h(args...);
    }
    bool bound() const { return !m_handlers.empty(); }

private:
    std::vector<std::function<void(Args...)>> m_handlers;
};

// A value another component asks for at the moment it needs it. Unbound, it gives T{}.
template <class T>
class Pull {
public:
    void bind(std::function<T()> source) { m_source = std::move(source); }
    T operator()() const { return m_source ? m_source() : T{}; }
    bool bound() const { return static_cast<bool>(m_source); }

private:
    std::function<T()> m_source;
};

}  // namespace twincw

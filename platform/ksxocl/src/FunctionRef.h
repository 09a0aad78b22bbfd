// A callable passed down a call without copying it or allocating: it refers to the
// caller's callable, which must outlive the call.
#pragma once

#include <type_traits>
#include <utility>

namespace ksxocl {

template <typename Signature> class FunctionRef;

template <typename Result, typename... Args> class FunctionRef<Result(Args...)> {
public:
  template <typename Callable,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, FunctionRef>>>
  FunctionRef(Callable &&callable)
      : callable_(const_cast<void *>(static_cast<const void *>(&callable))),
        call_([](void *callable, Args... args) -> Result {
          return (*static_cast<std::remove_reference_t<Callable> *>(callable))(
              std::forward<Args>(args)...);
        }) {}

  Result operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

private:
  void *callable_;
  Result (*call_)(void *, Args...);
};

}  // namespace ksxocl

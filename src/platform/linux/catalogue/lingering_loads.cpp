// Collecting the killed load children that outlived their kill, without ever waiting for one.
#include "catalogue/lingering_loads.h"

#include <sys/epoll.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "loop/main_loop.h"

namespace fontpulse::platform {
namespace {

struct Lingering {
  SupervisedChild child;
  LoopToken endedToken = 0;
};

// Each is kept where it was put, so that a child's end found on the loop needs no search by pid.
std::vector<std::unique_ptr<Lingering>>& lingering() {
  static std::vector<std::unique_ptr<Lingering>> children;
  return children;
}

bool collected(Lingering& load) {
  if (!collectedChild(load.child).has_value()) return false;
  unwatchDescriptor(load.endedToken);
  return true;
}

void collectEnded() {
  auto& children = lingering();
  children.erase(
      std::remove_if(children.begin(), children.end(),
                     [](const std::unique_ptr<Lingering>& load) { return collected(*load); }),
      children.end());
}

}  // namespace

void lingerUntilEnded(SupervisedChild child) {
  auto load = std::make_unique<Lingering>();
  load->child = std::move(child);
  // What it wrote is no longer wanted: closing its pipe lets a write of its end fail at once.
  load->child.output.reset();
  if (load->child.ended) {
    load->endedToken =
        watchDescriptor(load->child.ended.get(), EPOLLIN, [](std::uint32_t) { collectEnded(); });
  }
  lingering().push_back(std::move(load));
}

std::size_t lingeringLoads() {
  collectEnded();
  return lingering().size();
}

}  // namespace fontpulse::platform

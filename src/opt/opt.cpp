#include "opt/opt.h"

namespace kitbag::opt {

config Cfg;

}  // namespace kitbag::opt

#include "app/app_state.h"

namespace warden {

TAppState App;

}  // namespace warden

#include "platform/llm/ModelContainer.hpp"

#include "faces/faceroad.h"

#include "faces/accurateroad.h"
#include "faces/standardroad.h"

namespace sortivo {

std::shared_ptr<FaceRoad> makeFaceRoad(SearchRoad choice) {
    switch (choice) {
        case SearchRoad::Accurate:
            return std::make_shared<AccurateRoad>();
        case SearchRoad::Standard:
            break;
    }
    return std::make_shared<StandardRoad>();
}

}  // namespace sortivo

// The face descriptor network: a 29-convolution residual network that maps a
// 150 x 150 RGB face chip to 128 floats. Every translation unit that includes
// this header and uses the type pays about a minute of compile time, so only
// descriptornet.cpp and the model converter do.
#pragma once

#include <dlib/dnn.h>

#include <string>
#include <vector>

namespace sortivo {

namespace net {

using dlib::add_layer;
using dlib::add_prev_;
using dlib::add_skip_layer;
using dlib::add_tag_layer;

template <int N, int stride, typename SUBNET>
using conv3 =
    add_layer<dlib::con_<N, 3, 3, stride, stride, (stride == 1 ? 1 : 0), (stride == 1 ? 1 : 0)>,
              SUBNET>;

template <typename SUBNET>
using affine = add_layer<dlib::affine_, SUBNET>;
template <typename SUBNET>
using relu = add_layer<dlib::relu_, SUBNET>;
template <typename SUBNET>
using tag1 = add_tag_layer<1, SUBNET>;
template <typename SUBNET>
using tag2 = add_tag_layer<2, SUBNET>;
template <typename SUBNET>
using skip1 = add_skip_layer<dlib::tag1, SUBNET>;
template <typename SUBNET>
using add_prev1 = add_layer<add_prev_<dlib::tag1>, SUBNET>;
template <typename SUBNET>
using add_prev2 = add_layer<add_prev_<dlib::tag2>, SUBNET>;
template <typename SUBNET>
using avg_pool2 = add_layer<dlib::avg_pool_<2, 2, 2, 2, 0, 0>, SUBNET>;

// conv, affine, relu, conv, affine: the two convolutions of every block.
template <int N, int stride, typename SUBNET>
using block = affine<conv3<N, 1, relu<affine<conv3<N, stride, SUBNET>>>>>;

template <int N, typename SUBNET>
using identityBlock = relu<add_prev1<block<N, 1, tag1<SUBNET>>>>;

template <int N, typename SUBNET>
using downBlock = relu<add_prev2<avg_pool2<skip1<tag2<block<N, 2, tag1<SUBNET>>>>>>>;

template <typename SUBNET>
using stage1 = identityBlock<32, identityBlock<32, identityBlock<32, SUBNET>>>;
template <typename SUBNET>
using stage2 = identityBlock<64, identityBlock<64, identityBlock<64, downBlock<64, SUBNET>>>>;
template <typename SUBNET>
using stage3 = identityBlock<128, identityBlock<128, downBlock<128, SUBNET>>>;
template <typename SUBNET>
using stage4 = identityBlock<256, identityBlock<256, downBlock<256, SUBNET>>>;
template <typename SUBNET>
using stage5 = downBlock<256, SUBNET>;

using stem = add_layer<dlib::max_pool_<3, 3, 2, 2, 0, 0>,
                       relu<affine<add_layer<dlib::con_<32, 7, 7, 2, 2, 0, 0>,
                                             dlib::input_rgb_image_sized<150, 150>>>>>;

using DescriptorNet =
    dlib::add_loss_layer<dlib::loss_metric_,
                         add_layer<dlib::fc_<128, dlib::FC_NO_BIAS>,
                                   add_layer<dlib::avg_pool_<0, 0, 1, 1, 0, 0>,
                                             stage5<stage4<stage3<stage2<stage1<stem>>>>>>>>;

}  // namespace net

using FaceDescriptorNet = net::DescriptorNet;

}  // namespace sortivo

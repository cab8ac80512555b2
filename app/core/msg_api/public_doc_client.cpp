#include "core/msg_api/public_doc_client.h"

namespace terrakit {

namespace {

struct DocumentFacts {
  int id;
  const char* title;
  const char* slug;
};

DocumentFacts factsOf(PublicDocumentType type) {
  switch (type) {
    case PublicDocumentType::privacyPolicy:
      return {20, "隐私政策", "privacy-policy.html"};
    case PublicDocumentType::userServiceAgreement:
      return {21, "用户服务协议", "user-service-agreement.html"};
    case PublicDocumentType::personalInformationList:
      return {22, "个人信息收集清单", "personal-information-list.html"};
    case PublicDocumentType::thirdPartyServices:
      return {23, "第三方服务共享清单", "third-party-services-list.html"};
    case PublicDocumentType::permissionUsage:
      return {24, "应用权限使用说明", "permission-usage.html"};
  }
  return {20, "隐私政策", "privacy-policy.html"};
}

}  // namespace

QList<PublicDocumentType> allPublicDocumentTypes() {
  return {PublicDocumentType::privacyPolicy, PublicDocumentType::userServiceAgreement,
          PublicDocumentType::personalInformationList, PublicDocumentType::thirdPartyServices,
          PublicDocumentType::permissionUsage};
}

int publicDocumentId(PublicDocumentType type) { return factsOf(type).id; }
QString publicDocumentTitle(PublicDocumentType type) {
  return QString::fromUtf8(factsOf(type).title);
}
QString publicDocumentSlug(PublicDocumentType type) {
  return QString::fromUtf8(factsOf(type).slug);
}

}  // namespace terrakit

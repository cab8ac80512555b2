#pragma once
// The public legal documents of the account service. Only the list of documents lives here
// until the document client is wired in.
#include <QList>
#include <QString>

namespace terrakit {

// Declaration order is the order of every list of documents.
enum class PublicDocumentType {
  privacyPolicy,
  userServiceAgreement,
  personalInformationList,
  thirdPartyServices,
  permissionUsage,
};

QList<PublicDocumentType> allPublicDocumentTypes();
int publicDocumentId(PublicDocumentType type);
QString publicDocumentTitle(PublicDocumentType type);
QString publicDocumentSlug(PublicDocumentType type);

}  // namespace terrakit

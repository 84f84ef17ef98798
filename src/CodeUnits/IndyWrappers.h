// The script bindings of the mail and TCP component classes (addresses,
// parts, headers, the message and the clients), rows of the runtime class
// bindings' kernel (UtilClassWrappers.h) over the classes of Platform/Mail.
// The unit requests the qualifiers of every wrapped class and of the types its
// members name, in a fixed order, and registers the members under them.
#pragma once
#include "CodeUnits/UtilClassWrappers.h"

namespace CodeUnits {

namespace IndyWrappers {

// The unit's script names, one field per registration call, in call order.
struct TRegInfo {
    // Every field has the same string type, so the compiler can't tell one from another: if two
    // are swapped the code still builds, and each call gets the other's name. Adding or removing a
    // member means changing the field, the statement that fills it and the registration call
    // together, at the same position. This field is number 1, and the address item takes numbers 1
    // to 5.
    Rtl::UnicodeString RecIdEMailAddressItemAddressIdentifier;
    Rtl::UnicodeString RecIdEMailAddressItemNameIdentifier;
    Rtl::UnicodeString RecIdEMailAddressItemTextIdentifier;
    Rtl::UnicodeString RecIdEMailAddressItemDomainIdentifier;
    Rtl::UnicodeString RecIdEMailAddressItemUserIdentifier;
    // Number 6, the start of the list's run up to 14. The struct is flat, so the class part of a
    // field name is what keeps repeated member names apart: Create occurs under six prefixes, from
    // here to the text part, and each one has its own field and its own call.
    Rtl::UnicodeString RecIdEMailAddressListCreateIdentifier;
    Rtl::UnicodeString RecIdEMailAddressListFillTStringsIdentifier;
    Rtl::UnicodeString RecIdEMailAddressListAddIdentifier;
    Rtl::UnicodeString RecIdEMailAddressListAddItemsIdentifier;
    Rtl::UnicodeString RecIdEMailAddressListGetDomainsIdentifier;
    Rtl::UnicodeString RecIdEMailAddressListSortByDomainIdentifier;
    Rtl::UnicodeString RecIdEMailAddressListAddressesByDomainIdentifier;
    Rtl::UnicodeString RecIdEMailAddressListItemsIdentifier;
    Rtl::UnicodeString RecIdEMailAddressListEMailAddressesIdentifier;
    // The only field under this prefix, number 15. Dropping it without its call would shift the
    // whole message part run, 16 to 36, by one.
    Rtl::UnicodeString RecIdBaseComponentVersionIdentifier;
    // Number 16. In Indy the attachment and the text part both descend from the message part, and
    // the members they share, such as FileName, have a field only in this run.
    Rtl::UnicodeString RecIdMessagePartCreateIdentifier;
    Rtl::UnicodeString RecIdMessagePartDestroyIdentifier;
    Rtl::UnicodeString RecIdMessagePartAssignIdentifier;
    // Not the same member as CharSet further down this run: the two have separate fields, numbers
    // 19 and 26, and separate calls.
    Rtl::UnicodeString RecIdMessagePartGetCharSetIdentifier;
    Rtl::UnicodeString RecIdMessagePartResolveContentTypeIdentifier;
    Rtl::UnicodeString RecIdMessagePartPartTypeIdentifier;
    Rtl::UnicodeString RecIdMessagePartIsEncodedIdentifier;
    Rtl::UnicodeString RecIdMessagePartMessagePartsIdentifier;
    Rtl::UnicodeString RecIdMessagePartOwnerMessageIdentifier;
    Rtl::UnicodeString RecIdMessagePartHeadersIdentifier;
    Rtl::UnicodeString RecIdMessagePartCharSetIdentifier;
    Rtl::UnicodeString RecIdMessagePartContentDescriptionIdentifier;
    Rtl::UnicodeString RecIdMessagePartContentDispositionIdentifier;
    Rtl::UnicodeString RecIdMessagePartContentIDIdentifier;
    Rtl::UnicodeString RecIdMessagePartContentLocationIdentifier;
    // This name stops at ContentTransfer, while the message's counterpart is spelled
    // ContentTransferEncoding, so lines copied between the two runs need more than a change of
    // prefix.
    Rtl::UnicodeString RecIdMessagePartContentTransferIdentifier;
    Rtl::UnicodeString RecIdMessagePartContentTypeIdentifier;
    Rtl::UnicodeString RecIdMessagePartExtraHeadersIdentifier;
    Rtl::UnicodeString RecIdMessagePartFileNameIdentifier;
    Rtl::UnicodeString RecIdMessagePartNameIdentifier;
    Rtl::UnicodeString RecIdMessagePartParentPartIdentifier;
    Rtl::UnicodeString RecIdAttachmentLoadFromFileIdentifier;
    Rtl::UnicodeString RecIdAttachmentLoadFromStreamIdentifier;
    Rtl::UnicodeString RecIdAttachmentSaveToFileIdentifier;
    Rtl::UnicodeString RecIdAttachmentSaveToStreamIdentifier;
    // PartType comes a second time, after number 21 in the message part run. In Indy the
    // attachment overrides it, and here it takes its own field, number 41, and its own call.
    Rtl::UnicodeString RecIdAttachmentPartTypeIdentifier;
    // Number 42, the start of the header list's run up to 56.
    Rtl::UnicodeString RecIdHeaderListAddStringsIdentifier;
    Rtl::UnicodeString RecIdHeaderListAddStdValuesIdentifier;
    Rtl::UnicodeString RecIdHeaderListAddValueIdentifier;
    Rtl::UnicodeString RecIdHeaderListConvertToStdValuesIdentifier;
    Rtl::UnicodeString RecIdHeaderListCreateIdentifier;
    Rtl::UnicodeString RecIdHeaderListExtractIdentifier;
    Rtl::UnicodeString RecIdHeaderListIndexOfNameIdentifier;
    Rtl::UnicodeString RecIdHeaderListNamesIdentifier;
    Rtl::UnicodeString RecIdHeaderListValuesIdentifier;
    Rtl::UnicodeString RecIdHeaderListParamsIdentifier;
    Rtl::UnicodeString RecIdHeaderListAllParamsIdentifier;
    Rtl::UnicodeString RecIdHeaderListNameValueSeparatorIdentifier;
    Rtl::UnicodeString RecIdHeaderListUnfoldLinesIdentifier;
    Rtl::UnicodeString RecIdHeaderListFoldLinesIdentifier;
    Rtl::UnicodeString RecIdHeaderListFoldLengthIdentifier;
    // Number 57. The boundary's run goes up to 63 and ends with a ParentPart field, a member name
    // the message part run also has at number 36.
    Rtl::UnicodeString RecIdMIMEBoundaryCreateIdentifier;
    Rtl::UnicodeString RecIdMIMEBoundaryPushIdentifier;
    Rtl::UnicodeString RecIdMIMEBoundaryPopIdentifier;
    Rtl::UnicodeString RecIdMIMEBoundaryClearIdentifier;
    Rtl::UnicodeString RecIdMIMEBoundaryCountIdentifier;
    Rtl::UnicodeString RecIdMIMEBoundaryBoundaryIdentifier;
    Rtl::UnicodeString RecIdMIMEBoundaryParentPartIdentifier;
    // Number 64, the start of the run for the collection of parts, up to 73. Its prefix differs
    // from the single part's by one letter, and both have a Create and an OwnerMessage field, so a
    // lost "s" in a filling or registering statement can still compile and use the wrong field.
    Rtl::UnicodeString RecIdMessagePartsAddIdentifier;
    Rtl::UnicodeString RecIdMessagePartsCountPartsIdentifier;
    Rtl::UnicodeString RecIdMessagePartsCreateIdentifier;
    Rtl::UnicodeString RecIdMessagePartsAttachmentCountIdentifier;
    Rtl::UnicodeString RecIdMessagePartsAttachmentEncodingIdentifier;
    Rtl::UnicodeString RecIdMessagePartsItemsIdentifier;
    Rtl::UnicodeString RecIdMessagePartsMessageEncoderInfoIdentifier;
    Rtl::UnicodeString RecIdMessagePartsOwnerMessageIdentifier;
    Rtl::UnicodeString RecIdMessagePartsRelatedPartCountIdentifier;
    Rtl::UnicodeString RecIdMessagePartsTextPartCountIdentifier;
    // Number 74. The text part has three fields, up to 76.
    Rtl::UnicodeString RecIdTextCreateIdentifier;
    Rtl::UnicodeString RecIdTextIsBodyEncodingRequiredIdentifier;
    Rtl::UnicodeString RecIdTextBodyIdentifier;
    // Number 77, the start of the longest run, 50 fields up to 126. The bare prefix RecIdMessage
    // also begins the names for the single part, the collection of parts and the message client,
    // so a text search for it finds four classes.
    Rtl::UnicodeString RecIdMessageAddHeaderIdentifier;
    Rtl::UnicodeString RecIdMessageClearIdentifier;
    Rtl::UnicodeString RecIdMessageClearBodyIdentifier;
    Rtl::UnicodeString RecIdMessageClearHeaderIdentifier;
    Rtl::UnicodeString RecIdMessageGenerateHeaderIdentifier;
    Rtl::UnicodeString RecIdMessageIsBodyEncodingRequiredIdentifier;
    Rtl::UnicodeString RecIdMessageIsBodyEmptyIdentifier;
    Rtl::UnicodeString RecIdMessageLoadFromFileIdentifier;
    Rtl::UnicodeString RecIdMessageLoadFromStreamIdentifier;
    Rtl::UnicodeString RecIdMessageProcessHeadersIdentifier;
    Rtl::UnicodeString RecIdMessageSaveToFileIdentifier;
    Rtl::UnicodeString RecIdMessageSaveToStreamIdentifier;
    Rtl::UnicodeString RecIdMessageDoCreateAttachmentIdentifier;
    Rtl::UnicodeString RecIdMessageIsEncodedIdentifier;
    Rtl::UnicodeString RecIdMessageMsgIdIdentifier;
    Rtl::UnicodeString RecIdMessageHeadersIdentifier;
    Rtl::UnicodeString RecIdMessageMessagePartsIdentifier;
    Rtl::UnicodeString RecIdMessageMIMEBoundaryIdentifier;
    Rtl::UnicodeString RecIdMessageUIDIdentifier;
    Rtl::UnicodeString RecIdMessageIsMsgSinglePartMimeIdentifier;
    Rtl::UnicodeString RecIdMessageAttachmentEncodingIdentifier;
    Rtl::UnicodeString RecIdMessageBodyIdentifier;
    Rtl::UnicodeString RecIdMessageBccListIdentifier;
    Rtl::UnicodeString RecIdMessageCharSetIdentifier;
    Rtl::UnicodeString RecIdMessageCCListIdentifier;
    Rtl::UnicodeString RecIdMessageContentTypeIdentifier;
    Rtl::UnicodeString RecIdMessageContentTransferEncodingIdentifier;
    Rtl::UnicodeString RecIdMessageContentDispositionIdentifier;
    Rtl::UnicodeString RecIdMessageDateIdentifier;
    Rtl::UnicodeString RecIdMessageEncodingIdentifier;
    Rtl::UnicodeString RecIdMessageExtraHeadersIdentifier;
    // FromList and From are separate members with neighbouring fields, 108 and 109. In Indy the
    // first is an address list and the second a single address item, so swapping their names would
    // bind each name to a member of the other type.
    Rtl::UnicodeString RecIdMessageFromListIdentifier;
    Rtl::UnicodeString RecIdMessageFromIdentifier;
    Rtl::UnicodeString RecIdMessageNewsGroupsIdentifier;
    Rtl::UnicodeString RecIdMessageNoEncodeIdentifier;
    Rtl::UnicodeString RecIdMessageNoDecodeIdentifier;
    Rtl::UnicodeString RecIdMessageOrganizationIdentifier;
    Rtl::UnicodeString RecIdMessagePriorityIdentifier;
    Rtl::UnicodeString RecIdMessageReceiptRecipientIdentifier;
    Rtl::UnicodeString RecIdMessageRecipientsIdentifier;
    Rtl::UnicodeString RecIdMessageReferencesIdentifier;
    Rtl::UnicodeString RecIdMessageInReplyToIdentifier;
    Rtl::UnicodeString RecIdMessageReplyToIdentifier;
    Rtl::UnicodeString RecIdMessageSubjectIdentifier;
    Rtl::UnicodeString RecIdMessageSenderIdentifier;
    Rtl::UnicodeString RecIdMessageUseNowForDateIdentifier;
    Rtl::UnicodeString RecIdMessageLastGeneratedHeadersIdentifier;
    Rtl::UnicodeString RecIdMessageConvertPreambleIdentifier;
    Rtl::UnicodeString RecIdMessageExceptionOnBlockedAttachmentsIdentifier;
    Rtl::UnicodeString RecIdMessageAttachmentTempDirectoryIdentifier;
    // Number 127. From here to the end the runs follow Indy's inheritance chain, base class first:
    // connection, custom client, explicit TLS client, message client, SMTP base, SMTP.
    Rtl::UnicodeString RecIdTCPConnectionCreateIOHandlerIdentifier;
    Rtl::UnicodeString RecIdTCPConnectionCheckForGracefulDisconnectIdentifier;
    Rtl::UnicodeString RecIdTCPConnectionCheckResponseIdentifier;
    Rtl::UnicodeString RecIdTCPConnectionConnectedIdentifier;
    Rtl::UnicodeString RecIdTCPConnectionDestroyIdentifier;
    Rtl::UnicodeString RecIdTCPConnectionDisconnectIdentifier;
    // A name needed twice under one prefix gets a numeric suffix, since C++ field names must
    // differ. The count starts at the second use: the plain field is number 132 and 01 is number
    // 133.
    Rtl::UnicodeString RecIdTCPConnectionDisconnectIdentifier01;
    Rtl::UnicodeString RecIdTCPConnectionDisconnectNotifyPeerIdentifier;
    Rtl::UnicodeString RecIdTCPConnectionGreetingIdentifier;
    Rtl::UnicodeString RecIdTCPConnectionInterceptIdentifier;
    Rtl::UnicodeString RecIdTCPConnectionIOHandlerIdentifier;
    // Connect takes three fields in a row, 138 to 140: the plain one, then 01 and 02. Their order
    // ties each to its own call, so changing the order of the calls means moving the fields too.
    Rtl::UnicodeString RecIdTCPClientCustomConnectIdentifier;
    Rtl::UnicodeString RecIdTCPClientCustomConnectIdentifier01;
    Rtl::UnicodeString RecIdTCPClientCustomConnectIdentifier02;
    Rtl::UnicodeString RecIdTCPClientCustomConnectAndGetAllIdentifier;
    Rtl::UnicodeString RecIdTCPClientCustomBoundIPIdentifier;
    Rtl::UnicodeString RecIdTCPClientCustomBoundPortIdentifier;
    // Max comes before Min here, numbers 144 and 145. Filling them in the more usual order of
    // minimum first would exchange the two limits.
    Rtl::UnicodeString RecIdTCPClientCustomBoundPortMaxIdentifier;
    Rtl::UnicodeString RecIdTCPClientCustomBoundPortMinIdentifier;
    Rtl::UnicodeString RecIdTCPClientCustomConnectTimeoutIdentifier;
    Rtl::UnicodeString RecIdTCPClientCustomReadTimeoutIdentifier;
    Rtl::UnicodeString RecIdTCPClientCustomReuseSocketIdentifier;
    Rtl::UnicodeString RecIdTCPClientCustomUseNagleIdentifier;
    Rtl::UnicodeString RecIdExplicitTLSClientDestroyIdentifier;
    // Connect appears again at number 151 and once more for SMTP at 166, one field each, next to
    // the custom client's three.
    Rtl::UnicodeString RecIdExplicitTLSClientConnectIdentifier;
    Rtl::UnicodeString RecIdExplicitTLSClientSupportsTLSIdentifier;
    Rtl::UnicodeString RecIdExplicitTLSClientCapabilitiesIdentifier;
    Rtl::UnicodeString RecIdMessageClientSendMsgIdentifier;
    Rtl::UnicodeString RecIdMessageClientMsgLineLengthIdentifier;
    Rtl::UnicodeString RecIdMessageClientMsgLineFoldIdentifier;
    Rtl::UnicodeString RecIdSMTPBaseSendIdentifier;
    // Second field for Send, number 158, following the same suffix rule as Disconnect and Connect.
    Rtl::UnicodeString RecIdSMTPBaseSendIdentifier01;
    Rtl::UnicodeString RecIdSMTPBaseMailAgentIdentifier;
    Rtl::UnicodeString RecIdSMTPBaseHeloNameIdentifier;
    Rtl::UnicodeString RecIdSMTPBaseUseEhloIdentifier;
    Rtl::UnicodeString RecIdSMTPBasePipeLineIdentifier;
    Rtl::UnicodeString RecIdSMTPBaseUseVerpIdentifier;
    Rtl::UnicodeString RecIdSMTPBaseVerpDelimsIdentifier;
    // Number 165, the start of the last run.
    Rtl::UnicodeString RecIdSMTPAuthenticateIdentifier;
    Rtl::UnicodeString RecIdSMTPConnectIdentifier;
    Rtl::UnicodeString RecIdSMTPDisconnectIdentifier;
    Rtl::UnicodeString RecIdSMTPDisconnectNotifyPeerIdentifier;
    Rtl::UnicodeString RecIdSMTPExpandIdentifier;
    Rtl::UnicodeString RecIdSMTPVerifyIdentifier;
    Rtl::UnicodeString RecIdSMTPDidAuthenticateIdentifier;
    // Host and Port have fields only here, not in the runs of the connection or the client classes
    // below SMTP. The same holds for UseTLS, which has none under the explicit TLS prefix.
    Rtl::UnicodeString RecIdSMTPHostIdentifier;
    Rtl::UnicodeString RecIdSMTPPasswordIdentifier;
    Rtl::UnicodeString RecIdSMTPPortIdentifier;
    Rtl::UnicodeString RecIdSMTPUsernameIdentifier;
    Rtl::UnicodeString RecIdSMTPUseTLSIdentifier;
    // Number 177, the last field. With one field per call, the registration also has to end at its
    // 177th name; a different total means a field or a call is missing further up.
    Rtl::UnicodeString RecIdSMTPValidateAuthLoginCapabilityIdentifier;
};

}  // namespace IndyWrappers

// Sets every field to its script name.
void FillIndyWrappersRegInfo(IndyWrappers::TRegInfo& RegInfo);
// The check between filling and registering: this unit tests nothing.
void CheckIndyWrappersRegInfo(const IndyWrappers::TRegInfo& RegInfo);
// Requests the qualifiers and registers the members, field n for call n.
void RegisterIndyWrappers(IdentReg::TIdentifierRegister& Register,
                          IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                          const IndyWrappers::TRegInfo& RegInfo);

}  // namespace CodeUnits

// Passkeys on the login page (a button, and the browser's autofill where it
// offers passkeys) and on the account page (add, rename, remove), over the
// site's /passkeys/ routes. The routes answer JSON; a refusal is
// {"error": "..."} with its status, shown as it is.
'use strict';

(() => {
  const supported = typeof window.PublicKeyCredential === 'function' && navigator.credentials;

  // Unpadded base64url, as WebAuthn's JSON writes binary values.
  function toBase64Url(buffer) {
    let text = '';
    for (const byte of new Uint8Array(buffer)) text += String.fromCharCode(byte);
    return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  function fromBase64Url(text) {
    const base64 = text.replace(/-/g, '+').replace(/_/g, '/');
    const binary = atob(base64 + '==='.slice((base64.length + 3) % 4));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0)).buffer;
  }

  // A POST to one of the routes: {status, data}, data the JSON answer or
  // {error: text} for an answer that is not JSON (a 503 page, a refusal).
  async function post(path, body) {
    const init = { method: 'POST', credentials: 'same-origin', redirect: 'manual' };
    if (body instanceof URLSearchParams) {
      init.body = body;
    } else if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers = { 'Content-Type': 'application/json' };
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch {
      return { status: 0, data: { error: 'The site could not be reached. Try again.' } };
    }
    if (response.type === 'opaqueredirect') {
      return { status: 401, data: { error: 'You are signed out. Log in again.' } };
    }
    const text = await response.text();
    let data;
    try {
      data = JSON.parse(text);
    } catch {
      data = { error: text.trim() || `The site answered ${response.status}.` };
    }
    return { status: response.status, data };
  }

  function show(element, message) {
    if (!element) return;
    element.textContent = message;
    element.hidden = !message;
  }

  // The browser's answer in the JSON form the routes read.
  function credentialJson(credential) {
    const response = credential.response;
    const json = {
      id: credential.id,
      rawId: toBase64Url(credential.rawId),
      type: credential.type,
      clientExtensionResults: credential.getClientExtensionResults(),
      response: { clientDataJSON: toBase64Url(response.clientDataJSON) },
    };
    if (response.attestationObject) {
      json.response.attestationObject = toBase64Url(response.attestationObject);
      if (typeof response.getTransports === 'function') json.response.transports = response.getTransports();
    } else {
      json.response.authenticatorData = toBase64Url(response.authenticatorData);
      json.response.signature = toBase64Url(response.signature);
      json.response.userHandle = response.userHandle ? toBase64Url(response.userHandle) : null;
    }
    return json;
  }

  // Why the browser's ceremony ended without a passkey, for the player.
  function ceremonyError(error) {
    if (error && error.name === 'NotAllowedError') return 'No passkey was used (it was cancelled or timed out).';
    if (error && error.name === 'InvalidStateError') return 'This device holds a passkey for your account already.';
    return `The browser could not use a passkey: ${error && error.message ? error.message : error}`;
  }

  // ---- the login page ----

  function loginPage(area) {
    const button = document.getElementById('passkey-signin-button');
    const error = document.getElementById('passkey-error');
    let autofill = null; // the conditional request waiting for the autofill, while there is one

    async function requestOptions() {
      const { status, data } = await post('/passkeys/signin/options');
      if (status !== 200) return { error: data.error || `The site answered ${status}.`, status };
      const options = data.publicKey;
      options.challenge = fromBase64Url(options.challenge);
      options.allowCredentials = (options.allowCredentials || []).map((c) => ({ ...c, id: fromBase64Url(c.id) }));
      return { options };
    }

    async function finish(credential) {
      const { status, data } = await post('/passkeys/signin', credentialJson(credential));
      if (status === 200 && data.location) {
        window.location.assign(data.location);
        return true;
      }
      show(error, data.error || `The site answered ${status}.`);
      return false;
    }

    // The browser's autofill offers the account's passkeys in the name field.
    async function armAutofill(options) {
      if (!PublicKeyCredential.isConditionalMediationAvailable) return;
      if (!(await PublicKeyCredential.isConditionalMediationAvailable())) return;
      const controller = new AbortController();
      autofill = controller;
      // A challenge lasts 5 minutes: a page left open asks for a fresh one before then.
      const renew = setTimeout(async () => {
        if (autofill !== controller) return;
        controller.abort();
        const next = await requestOptions();
        if (next.options && !autofill) armAutofill(next.options);
      }, 4 * 60 * 1000);
      let credential;
      try {
        credential = await navigator.credentials.get({ publicKey: options, mediation: 'conditional', signal: controller.signal });
      } catch {
        return; // aborted for the button or a fresh challenge, or the browser gave up: nothing to tell
      } finally {
        clearTimeout(renew);
        if (autofill === controller) autofill = null;
      }
      if (!(await finish(credential))) {
        const next = await requestOptions();
        if (next.options) armAutofill(next.options);
      }
    }

    button.addEventListener('click', async () => {
      show(error, '');
      if (autofill) autofill.abort();
      button.disabled = true;
      try {
        const next = await requestOptions();
        if (!next.options) return show(error, next.error);
        let credential;
        try {
          credential = await navigator.credentials.get({ publicKey: next.options });
        } catch (e) {
          return show(error, ceremonyError(e));
        }
        await finish(credential);
      } finally {
        button.disabled = false;
      }
    });

    (async () => {
      const first = await requestOptions();
      if (first.status === 404) return; // passkeys are not offered here
      area.hidden = false;
      if (first.options) armAutofill(first.options);
    })();
  }

  // ---- the account page ----

  function accountPage(section) {
    const error = document.getElementById('passkey-error');
    const fail = (message) => show(error, message);
    const add = document.getElementById('passkey-add');

    if (!supported) {
      add.disabled = true;
      fail('This browser cannot use passkeys. You can still rename and remove them here.');
    }
    document.getElementById('passkey-add-form').addEventListener('submit', async (event) => {
      event.preventDefault();
      fail('');
      if (!supported) return;
      const form = event.currentTarget;
      add.disabled = true;
      try {
        const fields = new FormData(form);
        const name = String(fields.get('name') || '').trim();
        if (!name) return fail('Give the passkey a name, such as "Phone".');
        const asked = new URLSearchParams({ current_password: String(fields.get('current_password') || '') });
        if (fields.has('code')) asked.set('code', String(fields.get('code') || ''));
        const { status, data } = await post('/passkeys/register/options', asked);
        if (status !== 200) return fail(data.error || `The site answered ${status}.`);
        const options = data.publicKey;
        options.challenge = fromBase64Url(options.challenge);
        options.user.id = fromBase64Url(options.user.id);
        options.excludeCredentials = options.excludeCredentials.map((c) => ({ ...c, id: fromBase64Url(c.id) }));
        let credential;
        try {
          credential = await navigator.credentials.create({ publicKey: options });
        } catch (e) {
          return fail(ceremonyError(e));
        }
        const added = await post('/passkeys/register', { name, credential: credentialJson(credential) });
        if (added.status !== 200) return fail(added.data.error || `The site answered ${added.status}.`);
        window.location.reload();
      } finally {
        add.disabled = false;
      }
    });

    // Renaming and removing: the form's fields as they are; the page again once done.
    for (const form of section.querySelectorAll('.passkey-rename-form, .passkey-remove-form')) {
      form.addEventListener('submit', async (event) => {
        event.preventDefault();
        fail('');
        const { status, data } = await post(form.getAttribute('action'), new URLSearchParams(new FormData(form)));
        if (status !== 200) return fail(data.error || `The site answered ${status}.`);
        window.location.reload();
      });
    }
  }

  const signin = document.getElementById('passkey-signin');
  const account = document.getElementById('passkeys');
  if (signin && supported) loginPage(signin);
  if (account) accountPage(account);
})();

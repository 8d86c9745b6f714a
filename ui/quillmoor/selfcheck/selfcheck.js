// Proves that scripts load from the archive and that the engine's view object answers.
window.selfCheck = {};
document.addEventListener('DOMContentLoaded', async () => {
  const set = (id, text) => { document.getElementById(id).textContent = text; };
  set('script-state', 'ran');
  window.selfCheck.unicode = 'Prüfung ✓';
  const image = document.getElementById('mark');
  const imageDone = () => set('image-state', image.naturalWidth > 0 ? `loaded ${image.naturalWidth}x${image.naturalHeight}` : 'missing');
  if (image.complete) imageDone(); else { image.addEventListener('load', imageDone); image.addEventListener('error', imageDone); }
  try {
    const version = await view.GetAppVersion();
    selfCheck.version = version;
    set('native-state', `answered "${version}"`);
  } catch (e) {
    set('native-state', `failed: ${e}`);
  }
  try {
    await view.NoSuchNativeFunction(1);
    set('missing-state', 'answered (wrong)');
  } catch (e) {
    set('missing-state', `${e.name}: ${e.message}`);
  }
  document.getElementById('open-dialog').addEventListener('click', async () => {
    set('dialog-state', 'open');
    const result = await view.dialog({url: 'Dialog.html', parameters: {question: 'Proceed?'}, width: 320, height: 160});
    selfCheck.dialogResult = result;
    set('dialog-state', `answered ${JSON.stringify(result)}`);
  });
});

// A test names a folder here; the page's own unloading then proves that calls made while the
// window closes still reach the native side.
window.addEventListener('pagehide', () => {
  if (window.selfCheck && window.selfCheck.closeFolder) view.CreateFolderDir(window.selfCheck.closeFolder);
});
